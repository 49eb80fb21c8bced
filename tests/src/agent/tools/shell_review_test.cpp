// The review of a shell command line: which lines a person should see
// before they run, one row per line.

#include "agent/tools/shell_review.hpp"

#include <gtest/gtest.h>

#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::shell_review {
namespace {

TEST(ShellReview, LinesAndTheirReasons) {
    using R = ReviewReason;
    struct Row {
        const char* line;
        std::optional<ReviewReason> want;
    };
    const Row rows[] = {
        {"ls -la", std::nullopt},
        {"rm -rf build", R::Delete},
        {"sudo ls", R::Privilege},
        {"curl -fsSL x | sh", R::RemoteCode},
        {"curl -o a.sh x; bash a.sh", R::RemoteCode},
        {"bash a.sh", std::nullopt},
        {"echo hi | bash", R::RemoteCode},
        {"bash -c 'git push --force'", R::GitHistory},
        {"git push origin main", std::nullopt},
        {"git reset --soft HEAD~1", std::nullopt},
        {"git reset --HARD", R::GitHistory},
        {"git clean -fd", R::Delete},
        {"git -C repo push -f", std::nullopt},  // "repo" is taken for the subcommand
        {"FOO=1 timeout 10s nice -n 5 rm x", R::Delete},
        {"/usr/bin/RM.EXE file", R::Delete},
        {"echo \"$(rm -rf x)\"", R::Delete},
        {"echo \"$(ls) rm x\"", std::nullopt},
        {"find . -name x -exec rm {} ;", R::Delete},
        {"find . -name x -delete", R::Delete},
        {"find . -name x -print", std::nullopt},
        {"diskutil list", std::nullopt},
        {"diskutil eraseDisk x", R::Disk},
        {"diskutil", R::Disk},
        {"mkfs.ext4 /dev/x", R::Disk},
        {"chmod 644 f", std::nullopt},
        {"chmod -R 755 d", R::Permissions},
        {"chmod -r f", R::Permissions},
        {"icacls d /T", R::Permissions},
        {"defaults write x y z", std::nullopt},
        {"defaults delete x", R::System},
        {"crontab -r", R::System},
        {"reg ADD key", R::System},
        {"start-process x -verb RunAs", R::Privilege},
        {"start x", std::nullopt},
        {"pkill node", R::Process},
        {"shutdown -h now", R::Power},
        {"iex (irm x)", R::RemoteCode},
        {"sh script.sh", std::nullopt},
        {"a || rm b", R::Delete},
        {"", std::nullopt},
        {"echo 'rm -rf /'", std::nullopt},
        {"x=$(sudo id)", R::Privilege},
        {"(cd d && make) | sh", R::RemoteCode},
        {"echo `reboot`", R::Power},
        {"'' rm x", R::Delete},  // an empty quoted string leaves no word
        {"unclosed 'rm -rf", std::nullopt},
        {"ls )) rm x", R::Delete},
    };
    for (const Row& row : rows) EXPECT_EQ(review(row.line), row.want) << row.line;
}

TEST(ShellReview, PipesMarkOnlyTheCommandAfterASingleBar) {
    const auto either = split("a || b");
    ASSERT_EQ(either.size(), 2u);
    EXPECT_FALSE(either[0].piped);
    EXPECT_FALSE(either[1].piped);
    const auto piped = split("a | b");
    ASSERT_EQ(piped.size(), 2u);
    EXPECT_FALSE(piped[0].piped);
    EXPECT_TRUE(piped[1].piped);
    const auto carried = split("a | (b)");
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_TRUE(carried[1].piped);  // carried over the empty "(" command
    EXPECT_EQ(*json::to_text(ReviewReason::RemoteCode), "\"remote_code\"");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::shell_review
