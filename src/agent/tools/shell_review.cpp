#include "agent/tools/shell_review.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "utils/text.hpp"

namespace tavik::commands::agent_tools::shell_review {

namespace {

enum class Quote { None, Single, Double };

struct Splitter {
    std::string word;
    std::vector<std::string> words;
    std::vector<Segment> segments;
    bool pending_pipe = false;

    void end_word() {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    }
    void end_command(bool piped_after) {
        end_word();
        if (words.empty()) {
            // A pipe carries over an empty command such as "(".
            pending_pipe = pending_pipe || piped_after;
            return;
        }
        segments.push_back(Segment{std::move(words), pending_pipe});
        words.clear();
        pending_pipe = piped_after;
    }
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::ranges::find(words, word) != words.end();
}

std::string base_name(std::string_view word) {
    const std::size_t slash = word.find_last_of("/\\");
    if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
    std::string lower = ascii_lower(word);
    if (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
    return lower;
}

bool is_assignment(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    return word.substr(0, equals).find_first_of("/\\") == std::string_view::npos;
}

bool is_option(std::string_view word) { return word.size() >= 2 && word.front() == '-'; }

// A duration or count such as 10, 1.5s or 30m.
bool is_number(std::string_view word) {
    while (!word.empty() && (word.back() == 'h' || word.back() == 'm' || word.back() == 's')) word.remove_suffix(1);
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return false;
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return (error == std::errc() || error == std::errc::result_out_of_range) && end == word.data() + word.size();
}

bool is_wrapper(std::string_view base) {
    return one_of(base, {"!", "do", "if", "env", "time", "nice", "exec", "then", "else", "nohup", "xargs", "while",
                         "until", "watch", "stdbuf", "timeout", "command", "builtin", "gtimeout", "caffeinate"});
}

bool equals_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string first_argument_lower(const std::vector<std::string>& arguments) {
    return arguments.empty() ? std::string() : ascii_lower(arguments.front());
}

// The arguments of a shell or evaluator word, from the first that is not an
// option, read as a command line of their own.
std::optional<ReviewReason> review_shell_arguments(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.empty() && (argument.front() == '-' || argument.front() == '/')) continue;
        for (std::size_t j = i; j < arguments.size(); ++j) {
            if (auto reason = review(arguments[j])) return reason;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Segment> split(std::string_view text) {
    Splitter s;
    Quote quote = Quote::None;
    std::vector<bool> parens;  // each open "(": opened inside double quotes
    std::size_t i = 0;
    auto next_is = [&](char c) { return i + 1 < text.size() && text[i + 1] == c; };
    while (i < text.size()) {
        const char c = text[i];
        if (quote == Quote::Single) {
            if (c == '\'') {
                quote = Quote::None;
            } else {
                s.word.push_back(c);
            }
            ++i;
            continue;
        }
        if (quote == Quote::Double) {
            if (c == '"') {
                quote = Quote::None;
            } else if (c == '`') {
                s.end_command(false);
            } else if (c == '$' && next_is('(')) {
                s.end_command(false);
                parens.push_back(true);
                quote = Quote::None;
                i += 2;
                continue;
            } else {
                s.word.push_back(c);
            }
            ++i;
            continue;
        }
        if (const std::size_t space = utils::unicode_space_at(text, i); space > 0 && c != '\n' && c != '\r') {
            s.end_word();
            i += space;
            continue;
        }
        switch (c) {
            case '\n':
            case '\r':
            case ';':
            case '&':
            case '`':
            case '{':
            case '}':
                s.end_command(false);
                break;
            case '|':
                if (next_is('|')) {
                    s.end_command(false);
                    ++i;
                } else {
                    s.end_command(true);
                }
                break;
            case '(':
                s.end_command(false);
                parens.push_back(false);
                break;
            case ')':
                s.end_command(false);
                if (!parens.empty()) {
                    const bool in_double = parens.back();
                    parens.pop_back();
                    if (in_double) quote = Quote::Double;
                }
                break;
            case '$':
                if (next_is('(')) {
                    s.end_command(false);
                    parens.push_back(false);
                    ++i;
                } else {
                    s.word.push_back(c);
                }
                break;
            case '\'':
                quote = Quote::Single;
                break;
            case '"':
                quote = Quote::Double;
                break;
            default:
                s.word.push_back(c);
        }
        ++i;
    }
    s.end_command(false);
    return std::move(s.segments);
}

std::optional<std::pair<std::string, std::vector<std::string>>> command_word(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (is_assignment(word) || is_option(word) || is_number(word) || is_wrapper(base_name(word))) continue;
        return std::pair{base_name(word), std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                                   words.end())};
    }
    return std::nullopt;
}

bool has(const std::vector<std::string>& arguments, std::string_view needle) {
    return std::ranges::any_of(arguments, [&](const std::string& a) { return equals_ignoring_case(a, needle); });
}

std::optional<ReviewReason> review_git(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument.empty()) return std::nullopt;
        if (argument.front() == '-') continue;
        if (argument == "push") {
            if (has(arguments, "-f") || has(arguments, "--force") || has(arguments, "--force-with-lease")) {
                return ReviewReason::GitHistory;
            }
            return std::nullopt;
        }
        if (argument == "clean") return ReviewReason::Delete;
        if (argument == "reset") return has(arguments, "--hard") ? std::optional(ReviewReason::GitHistory) : std::nullopt;
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_system_write(std::string_view word, const std::vector<std::string>& arguments) {
    const std::string first = first_argument_lower(arguments);
    if (word == "reg") return one_of(first, {"add", "delete", "import", "restore"});
    if (word == "defaults") return first == "delete";
    if (word == "crontab") return has(arguments, "-r");
    return false;
}

std::optional<ReviewReason> review_segment(const std::vector<std::string>& words, bool piped, bool downloading) {
    auto found = command_word(words);
    if (!found) return std::nullopt;
    const std::string& word = found->first;
    const std::vector<std::string>& arguments = found->second;
    using R = ReviewReason;
    if (one_of(word, {"rm", "rd", "ri", "srm", "del", "shred", "rmdir", "erase", "unlink", "remove-item"})) {
        return R::Delete;
    }
    if (word == "find") {
        if (has(arguments, "-delete")) return R::Delete;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (one_of(arguments[i], {"-exec", "-execdir", "-ok", "-okdir"})) {
                return review_segment(std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                               arguments.end()),
                                      false, downloading);
            }
        }
        return std::nullopt;
    }
    if (one_of(word, {"su", "sudo", "doas", "runas", "pkexec"})) return R::Privilege;
    if (one_of(word, {"start", "saps", "start-process"})) {
        return has(arguments, "runas") ? std::optional(R::Privilege) : std::nullopt;
    }
    if (one_of(word, {"dd", "fdisk", "wipefs", "parted", "format", "diskpart", "clear-disk", "format-volume",
                      "initialize-disk", "remove-partition"}) ||
        word.starts_with("mkfs") || word.starts_with("newfs")) {
        return R::Disk;
    }
    if (word == "diskutil") {
        if (arguments.empty()) return R::Disk;
        return one_of(first_argument_lower(arguments), {"list", "info", "activity"}) ? std::nullopt
                                                                                     : std::optional(R::Disk);
    }
    if (one_of(word, {"chmod", "chown", "chgrp", "chflags"})) {
        return has(arguments, "-R") || has(arguments, "--recursive") ? std::optional(R::Permissions) : std::nullopt;
    }
    if (one_of(word, {"cacls", "icacls"})) return has(arguments, "/t") ? std::optional(R::Permissions) : std::nullopt;
    if (one_of(word, {"takeown", "set-acl"})) return R::Permissions;
    if (one_of(word, {"kill", "spps", "pkill", "killall", "taskkill", "stop-process"})) return R::Process;
    if (one_of(word, {"halt", "reboot", "shutdown", "poweroff", "stop-computer", "restart-computer"})) return R::Power;
    if (one_of(word, {"nvram", "spctl", "csrutil", "bcdedit", "launchctl", "set-executionpolicy",
                      "remove-itemproperty"})) {
        return R::System;
    }
    if (one_of(word, {"reg", "defaults", "crontab"})) {
        return is_system_write(word, arguments) ? std::optional(R::System) : std::nullopt;
    }
    if (word == "git") return review_git(arguments);
    if (one_of(word, {"iex", "invoke-expression"})) return R::RemoteCode;
    if (one_of(word, {".", "sh", "zsh", "ksh", "cmd", "bash", "dash", "fish", "pwsh", "eval", "source", "powershell"})) {
        if (piped || downloading) return R::RemoteCode;
        return review_shell_arguments(arguments);
    }
    return std::nullopt;
}

std::optional<ReviewReason> review(std::string_view text) {
    const std::vector<Segment> segments = split(text);
    bool downloading = false;
    for (const Segment& segment : segments) {
        auto found = command_word(segment.words);
        if (found && one_of(found->first, {"curl", "wget", "iwr", "irm", "invoke-webrequest", "invoke-restmethod"})) {
            downloading = true;
        }
    }
    for (const Segment& segment : segments) {
        if (auto reason = review_segment(segment.words, segment.piped, downloading)) return reason;
    }
    return std::nullopt;
}

}  // namespace tavik::commands::agent_tools::shell_review
