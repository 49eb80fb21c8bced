#include "state/git_repo/types.hpp"

#include <algorithm>

#include "utils/text.hpp"

namespace tavik::state {

namespace {

constexpr std::string_view kTrailerKey = "tavik-kind:";
constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

bool is_trailer_line(std::string_view line) {
    const auto start = line.find_first_not_of(kWhiteSpace);
    return start != std::string_view::npos && line.substr(start).starts_with(kTrailerKey);
}

template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    std::size_t begin = 0;
    while (true) {
        const auto end = text.find('\n', begin);
        visit(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos) return;
        begin = end + 1;
    }
}

}  // namespace

CommitKind CommitKind::parse(std::string_view message) {
    bool agent = false;
    bool initial = false;
    for_each_line(message, [&](std::string_view line) {
        if (!is_trailer_line(line)) return;
        agent = agent || line.find("tavik-kind: ai-agent") != std::string_view::npos;
        initial = initial || line.find("tavik-kind: initial") != std::string_view::npos;
    });
    if (agent) return AiAgent;
    if (initial) return Initial;
    return UserEdit;
}

std::string_view CommitKind::trailer() const {
    switch (value_) {
        case AiAgent: return "tavik-kind: ai-agent";
        case Initial: return "tavik-kind: initial";
        case UserEdit: break;
    }
    return "tavik-kind: user-edit";
}

std::string commit_message_with_trailer(std::string_view message, CommitKind kind) {
    std::string out(message);
    out += "\n\n";
    out += kind.trailer();
    out += '\n';
    return out;
}

std::string strip_trailer(std::string_view message) {
    std::string kept;
    bool first = true;
    for_each_line(message, [&](std::string_view line) {
        if (is_trailer_line(line)) return;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    });
    return std::string(utils::trim_ascii_space(kept));
}

bool is_agent_branch(std::string_view name) { return name.size() >= 3 && name.starts_with("ai/"); }

}  // namespace tavik::state
