#include "agent/tools/tavik_timecodes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>

#include "types/timecode.hpp"

namespace tavik::commands::agent_tools::tavik_timecodes {

namespace {

bool tc_is_digit(char c) { return c >= '0' && c <= '9'; }

bool tc_is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
    // way everywhere, so the text is padded to a full decimal first.
    std::string padded(text);
    if (padded.front() == '.') padded.insert(padded.begin(), '0');
    if (padded.back() == '.') padded.push_back('0');
    const auto [end, error] = std::from_chars(padded.data(), padded.data() + padded.size(), rate);
    if (error != std::errc{} || end != padded.data() + padded.size()) return std::nullopt;
    if (!std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    return rate;
}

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

void append_as_frames(std::string& out, std::string_view token) {
    const std::size_t at = token.find('@');
    if (at == std::string_view::npos) {
        out += token;
        return;
    }
    const std::string_view timecode = token.substr(0, at);
    const std::string_view rate_text = token.substr(at + 1);
    const auto rate = tc_rate_of(rate_text);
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

}  // namespace

std::string frames_as_timecodes(std::string text) { return text; }

std::string timecodes_as_frames(std::string text) {
    std::string out;
    out.reserve(text.size());
    const std::string_view in = text;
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
        const bool starts_token =
            tc_is_digit(c) && (i == 0 || !(tc_is_ascii_letter(in[i - 1]) || tc_is_digit(in[i - 1]) || in[i - 1] == '.' ||
                                        in[i - 1] == '_'));
        if (!starts_token) {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < in.size() && in_time_token(in[end])) ++end;
        // A full stop after a time ends the sentence, not the time.
        while (end > i && in[end - 1] == '.') --end;
        append_as_frames(out, in.substr(i, end - i));
        i = end;
    }
    return out;
}

}  // namespace tavik::commands::agent_tools::tavik_timecodes
