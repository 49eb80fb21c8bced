#include "agent/tools/tavik_timecodes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "types/time.hpp"
#include "types/timecode.hpp"

namespace tavik::commands::agent_tools::tavik_timecodes {

namespace {

bool tc_is_digit(char c) { return c >= '0' && c <= '9'; }

bool tc_is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A digit right after one of these is part of a name or a number, not a time.
bool tc_glued(char c) { return tc_is_ascii_letter(c) || tc_is_digit(c) || c == '.' || c == '_'; }

bool in_time_token(char c) { return tc_is_digit(c) || c == '.' || c == ':' || c == '@' || c == 'f'; }

// Digits with at most one point, read as a positive finite number.
std::optional<double> tc_rate_of(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t points = 0;
    for (const char c : text) {
        if (c == '.') {
            ++points;
        } else if (!tc_is_digit(c)) {
            return std::nullopt;
        }
    }
    if (points > 1 || text == ".") return std::nullopt;
    double rate = 0;
    // from_chars does not take a bare leading or trailing point the same
    // way everywhere, so such a text is padded to a full decimal first.
    std::string padded;
    if (text.front() == '.' || text.back() == '.') {
        padded.assign(text);
        if (padded.front() == '.') padded.insert(padded.begin(), '0');
        if (padded.back() == '.') padded.push_back('0');
        text = padded;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    return rate;
}

// A project text names few rates, each many times: the last one read is
// kept.
struct RateMemo {
    std::string text;
    std::optional<double> rate;
    bool known = false;

    std::optional<double> of(std::string_view rate_text) {
        if (!known || rate_text != text) {
            text.assign(rate_text);
            rate = tc_rate_of(rate_text);
            known = true;
        }
        return rate;
    }
};

// Exactly four colon-separated fields of digits.
bool four_digit_fields(std::string_view timecode) {
    if (std::count(timecode.begin(), timecode.end(), ':') != 3) return false;
    std::size_t field = 0;
    for (const char c : timecode) {
        if (c == ':') {
            if (field == 0) return false;
            field = 0;
        } else if (tc_is_digit(c)) {
            ++field;
        } else {
            return false;
        }
    }
    return field != 0;
}

void append_as_frames(std::string& out, std::string_view token, RateMemo& rates) {
    const std::size_t at = token.find('@');
    if (at == std::string_view::npos) {
        out += token;
        return;
    }
    const std::string_view timecode = token.substr(0, at);
    const std::string_view rate_text = token.substr(at + 1);
    const auto rate = rates.of(rate_text);
    if (!rate || !four_digit_fields(timecode)) {
        out += token;
        return;
    }
    const auto index = types::timecode::frame_for(timecode, *rate, *rate);
    if (!index) {
        out += token;
        return;
    }
    out += std::to_string(*index);
    out += "f@";
    out += rate_text;
}

// `<frames>f@<rate>` as `<HH:MM:SS:FF>@<rate>`; anything else as it was.
void append_as_timecode(std::string& out, std::string_view token, RateMemo& rates) {
    const std::size_t marker = token.find("f@");
    if (marker == std::string_view::npos || marker == 0) {
        out += token;
        return;
    }
    const std::string_view count = token.substr(0, marker);
    const std::string_view rate_text = token.substr(marker + 2);
    const auto rate = rates.of(rate_text);
    std::int64_t frames = 0;
    const bool digits = std::all_of(count.begin(), count.end(), tc_is_digit);
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), frames);
    if (!rate || !digits || error != std::errc{} || end != count.data() + count.size()) {
        out += token;
        return;
    }
    out += types::timecode::format(types::Time::from_frames(frames, *rate).to_seconds(), *rate);
    out += '@';
    out += rate_text;
}

using TokenWriter = void (*)(std::string&, std::string_view, RateMemo&);

// Copies `in`, handing each time token outside strings and comments to
// `write`.
std::string rewrite_time_tokens(std::string_view in, TokenWriter write) {
    std::string out;
    out.reserve(in.size() + in.size() / 8);
    RateMemo rates;
    std::size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < in.size() && in[end] != '"') end += in[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, in.size());
            out += in.substr(i, end - i);
            i = end;
            continue;
        }
        if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
            const std::size_t end = std::min(in.find('\n', i), in.size());
            out += in.substr(i, end - i);
            i = end;
            continue;
        }
        const bool starts_token = tc_is_digit(c) && (i == 0 || !tc_glued(in[i - 1]));
        if (!starts_token) {
            // Plain text up to the next character that may start something:
            // a digit glued to the character before it starts nothing.
            std::size_t end = i + 1;
            while (end < in.size() && in[end] != '"' && in[end] != '/' &&
                   !(tc_is_digit(in[end]) && !tc_glued(in[end - 1]))) {
                ++end;
            }
            out += in.substr(i, end - i);
            i = end;
            continue;
        }
        std::size_t end = i;
        while (end < in.size() && in_time_token(in[end])) ++end;
        // A full stop after a time ends the sentence, not the time.
        while (end > i && in[end - 1] == '.') --end;
        const std::string_view token = in.substr(i, end - i);
        if (token.find('@') == std::string_view::npos) {
            out += token;
        } else {
            write(out, token, rates);
        }
        i = end;
    }
    return out;
}

}  // namespace

std::string frames_as_timecodes(std::string text) { return rewrite_time_tokens(text, &append_as_timecode); }

std::string timecodes_as_frames(std::string text) { return rewrite_time_tokens(text, &append_as_frames); }

}  // namespace tavik::commands::agent_tools::tavik_timecodes
