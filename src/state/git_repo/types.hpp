#pragma once
// The records of the project history store: the kind every commit carries in
// its trailer, the record of a made commit and the branch views.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::state {

// The kind of a commit, written as its "tavik-kind:" trailer line.
class CommitKind {
public:
    enum Value : std::uint8_t { UserEdit, AiAgent, Initial };

    constexpr CommitKind(Value value) : value_(value) {}  // NOLINT: implicit by design

    // The kind a commit message records. Only trailer lines count (those
    // `strip_trailer` drops): a summary that merely mentions a trailer, such
    // as a project name carried into a save message, never changes the kind.
    static CommitKind parse(std::string_view message);

    // "tavik-kind: user-edit", "tavik-kind: ai-agent" or "tavik-kind: initial".
    std::string_view trailer() const;

    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(CommitKind, CommitKind) = default;

private:
    Value value_;
};

// The message, a blank line, the kind's trailer and a final line feed.
std::string commit_message_with_trailer(std::string_view message, CommitKind kind);

// The message without its trailer lines (lines that start with "tavik-kind:"
// after leading white space), trimmed at both ends.
std::string strip_trailer(std::string_view message);

struct CommitRecord {
    std::string id;        // 40 lower-case hex digits
    std::string short_id;  // the first 7 of them
    std::string summary;
    CommitKind kind = CommitKind::UserEdit;
    std::int64_t timestamp = 0;  // seconds since the Unix epoch
    std::vector<std::string> changed_files;  // relative to the store folder
};

struct BranchSummary {
    std::string name;
    std::string tip;  // 40 lower-case hex digits
    std::int64_t timestamp = 0;
    bool is_agent = false;
};

struct BranchDiffFile {
    std::string path;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;

    friend bool operator==(const BranchDiffFile&, const BranchDiffFile&) = default;
};

// Agent branches are named "ai/…" (at least one character after the slash).
bool is_agent_branch(std::string_view name);

}  // namespace tavik::state
