#include "state/git_repo/types.hpp"

#include <gtest/gtest.h>

namespace tavik::state {
namespace {

TEST(CommitKindTest, ReadsOnlyTrailerLines) {
    struct Case {
        const char* message;
        CommitKind kind;
    };
    const Case cases[] = {
        {"Save", CommitKind::UserEdit},
        {"Save\n\ntavik-kind: user-edit\n", CommitKind::UserEdit},
        {"Turn\n   tavik-kind: ai-agent\n", CommitKind::AiAgent},
        {"Initial commit\n\ntavik-kind: initial\n", CommitKind::Initial},
        {"x\ntavik-kind: initial\ntavik-kind: ai-agent\n", CommitKind::AiAgent},
        // Text that merely mentions a trailer is not one.
        {"Save x tavik-kind: ai-agent\n\ntavik-kind: user-edit\n", CommitKind::UserEdit},
        {"Save project tavik-kind: initial", CommitKind::UserEdit},
    };
    for (const auto& c : cases) EXPECT_EQ(CommitKind::parse(c.message), c.kind) << c.message;
}

TEST(CommitKindTest, StripTrailerKeepsEveryOtherLine) {
    struct Case {
        const char* message;
        const char* summary;
    };
    const Case cases[] = {
        {"Save\n\ntavik-kind: user-edit\n", "Save"},
        {"Turn\n   tavik-kind: ai-agent\nmore\n", "Turn\nmore"},
        {"  Save x tavik-kind: ai-agent  ", "Save x tavik-kind: ai-agent"},
        {"tavik-kind: initial", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_trailer(c.message), c.summary) << c.message;
    const CommitKind kinds[] = {CommitKind::UserEdit, CommitKind::AiAgent, CommitKind::Initial};
    for (const auto kind : kinds) {
        const auto message = commit_message_with_trailer("Saved", kind);
        EXPECT_EQ(message, "Saved\n\n" + std::string(kind.trailer()) + "\n");
        EXPECT_EQ(CommitKind::parse(message), kind);
        EXPECT_EQ(strip_trailer(message), "Saved");
    }
}

}  // namespace
}  // namespace tavik::state
