#pragma once
// Whether a shell command line, as the agent would run it, belongs to a
// kind a person should look at first: deleting, raised privileges, disks,
// code that arrives by pipe, download or evaluator, permissions, killing
// processes, power, rewriting git history, system settings. A heuristic
// over words, not a shell parser: the line is split into simple commands
// with a few quoting rules, each command's command word is found past
// assignments, options, durations and wrappers like `timeout` or `nohup`,
// and the first command that matches a rule decides. Pure: it runs and
// reads nothing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::shell_review {

enum class ReviewReason { Delete, Privilege, Disk, RemoteCode, Permissions, Process, Power, GitHistory, System };

// One simple command: its words, quotes removed, and whether its input is a
// single pipe from the command before.
struct Segment {
    std::vector<std::string> words;
    bool piped = false;
};

std::vector<Segment> split(std::string_view text);
// The command word (base name, ASCII lower case, ".exe" removed) and the
// words after it; none when every word is an assignment, option, number
// or wrapper.
std::optional<std::pair<std::string, std::vector<std::string>>> command_word(const std::vector<std::string>& words);
bool has(const std::vector<std::string>& arguments, std::string_view needle);
std::optional<ReviewReason> review_git(const std::vector<std::string>& arguments);
bool is_system_write(std::string_view word, const std::vector<std::string>& arguments);
std::optional<ReviewReason> review_segment(const std::vector<std::string>& words, bool piped, bool downloading);
std::optional<ReviewReason> review(std::string_view text);

}  // namespace tavik::commands::agent_tools::shell_review

namespace tavik::json {
template <>
struct Codec<commands::agent_tools::shell_review::ReviewReason>
    : Enum<commands::agent_tools::shell_review::ReviewReason, "ReviewReason"> {
    using R = commands::agent_tools::shell_review::ReviewReason;
    static constexpr auto variants = names<R>({{R::Delete, "delete"},
                                               {R::Privilege, "privilege"},
                                               {R::Disk, "disk"},
                                               {R::RemoteCode, "remote_code"},
                                               {R::Permissions, "permissions"},
                                               {R::Process, "process"},
                                               {R::Power, "power"},
                                               {R::GitHistory, "git_history"},
                                               {R::System, "system"}});
};
}  // namespace tavik::json
