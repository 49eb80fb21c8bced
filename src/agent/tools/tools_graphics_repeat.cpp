#include "agent/tools/tools_graphics_repeat.hpp"

#include <cstdint>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "utils/read_file.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::tools_graphics_repeat {

namespace {

namespace fs = std::filesystem;

bool repeat_digit_or_dot(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// `text` without Unicode white space, ASCII digits and dots.
std::string repeat_squeezed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t space = utils::unicode_space_at(text, at);
        if (space > 0) {
            at += space;
            continue;
        }
        if (!repeat_digit_or_dot(text[at])) out += text[at];
        ++at;
    }
    return out;
}

// A page counts only when it reads whole as UTF-8 (within a bound no
// graphic page comes near).
std::optional<std::string> repeat_read_utf8(const fs::path& path) {
    constexpr std::uintmax_t kMaxPageBytes = 64 * 1024 * 1024;
    auto text = utils::read_text_file(path, kMaxPageBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

std::string strip_between(std::string_view text, std::string_view open, std::string_view close) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find(open, at);
        if (start == std::string_view::npos || open.empty()) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, start - at));
        const std::size_t end = text.find(close, start + open.size());
        if (end == std::string_view::npos) break;
        at = end + close.size();
    }
    return out;
}

std::string layout(std::string_view html) {
    std::string text = strip_between(html, "<!--", "-->");
    text = strip_between(text, "<script", "</script>");
    text = strip_between(text, "url(", ")");
    std::string out;
    bool in_tag = false;
    const std::string_view rest = text;
    for (std::size_t at = 0; at < rest.size();) {
        const char c = rest[at];
        if (c == '<') {
            out += c;
            in_tag = true;
            ++at;
            continue;
        }
        if (c == '>') {
            out += c;
            in_tag = false;
            ++at;
            continue;
        }
        if (!in_tag) {
            ++at;
            continue;
        }
        const std::size_t space = utils::unicode_space_at(rest, at);
        if (space > 0) {
            at += space;
            continue;
        }
        if (!repeat_digit_or_dot(c)) out += c;
        ++at;
    }
    return out;
}

std::string style_layout(std::string_view html) {
    std::string sheets;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = html.find("<style", at);
        if (open == std::string_view::npos) break;
        const std::size_t body = html.find('>', open);
        if (body == std::string_view::npos) break;
        const std::size_t close = html.find("</style>", body + 1);
        if (close == std::string_view::npos) {
            sheets.append(html.substr(body + 1));
            break;
        }
        sheets.append(html.substr(body + 1, close - body - 1));
        at = close;
    }
    return repeat_squeezed(strip_between(sheets, "url(", ")"));
}

std::size_t same_layout_count(const std::vector<fs::path>& folders, std::string_view markup, std::string_view style) {
    std::set<fs::path> counted;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::directory_iterator entries(folder, ec);
        if (ec) continue;
        for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            if (path.extension() != ".html") continue;
            const auto text = repeat_read_utf8(path);
            if (!text) continue;
            const bool same = layout(*text) == markup || (!style.empty() && style_layout(*text) == style);
            if (!same) continue;
            std::error_code canon_ec;
            fs::path key = fs::weakly_canonical(path, canon_ec);
            counted.insert(canon_ec ? path.lexically_normal() : std::move(key));
        }
    }
    return counted.size();
}

std::optional<std::string> repetition_note(const std::vector<fs::path>& folders, std::string_view html) {
    const std::size_t count = same_layout_count(folders, layout(html), style_layout(html));
    if (count < 2) return std::nullopt;
    return fmt::format(
        "this graphic has the same layout as {} graphics stored in the project, according to a markup/style "
        "heuristic. This does not establish repetition in the rendered sequence. Subtitles, counters and other "
        "recurring overlays can intentionally share a layout over changing footage. For full-scene graphics, "
        "inspect their actual sequence and information progression before deciding whether a different "
        "composition would help.",
        count);
}

}  // namespace tavik::commands::agent_tools::tools_graphics_repeat
