#include "agent/tools/tavik_timecodes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "types/time.hpp"
#include "types/timecode.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::commands::agent_tools::tavik_timecodes {

namespace {

constexpr bool tc_is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool tc_is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A digit right after one of these is part of a name or a number, not a time.
constexpr bool tc_glued(char c) { return tc_is_ascii_letter(c) || tc_is_digit(c) || c == '.' || c == '_'; }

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

// What the conversions need of one rate text: the rate, and its exact
// fraction (fps = b / c) when it has one.
struct RateFacts {
    double rate = 0;
    std::optional<utils::exact_fraction::ExactRate> exact;
};

std::optional<RateFacts> tc_rate_facts(std::string_view rate_text) {
    const auto rate = tc_rate_of(rate_text);
    if (!rate) return std::nullopt;
    RateFacts facts;
    facts.rate = *rate;
    facts.exact = utils::exact_fraction::match_exact_rate(*rate);
    return facts;
}

// A project text names few rates, each many times, usually interleaved:
// the last few read are kept.
class RateMemo {
public:
    // Nothing for a text that is not a rate.
    const RateFacts* of(std::string_view rate_text) {
        for (std::size_t i = 0; i < used_; ++i) {
            const std::string& known = entries_[i].text;
            if (known.size() == rate_text.size() && std::memcmp(known.data(), rate_text.data(), known.size()) == 0) {
                return entries_[i].facts ? &*entries_[i].facts : nullptr;
            }
        }
        Entry& entry = used_ < entries_.size() ? entries_[used_++] : entries_[next_++ % entries_.size()];
        entry.text.assign(rate_text);
        entry.facts = tc_rate_facts(rate_text);
        return entry.facts ? &*entry.facts : nullptr;
    }

private:
    struct Entry {
        std::string text;
        std::optional<RateFacts> facts;
    };
    std::array<Entry, 8> entries_;
    std::size_t used_ = 0;
    std::size_t next_ = 0;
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

// `<HH:MM:SS:FF>@<rate>` as `<frames>f@<rate>`, after `pending`; false, and
// nothing written, when the token does not read.
bool append_as_frames(std::string& out, std::string_view pending, std::string_view token, RateMemo& rates) {
    const std::size_t at = token.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view timecode = token.substr(0, at);
    const std::string_view rate_text = token.substr(at + 1);
    const RateFacts* rate = rates.of(rate_text);
    if (rate == nullptr || !four_digit_fields(timecode)) return false;
    const auto index = types::timecode::frame_for(timecode, rate->rate, rate->rate);
    if (!index) return false;
    out += pending;
    out += std::to_string(*index);
    out += "f@";
    out += rate_text;
    return true;
}

// At least two digits, as types::timecode::format writes each field.
// Seconds the way a Time made from the frames at an exact rate reads them,
// without building the Time: the reduced fraction and frames * c / b are the
// same number, and while both parts stay below 2^53 each converts to a
// double exactly, so the one rounding of the division gives the same value.
std::optional<double> tc_exact_seconds(std::int64_t frames, const RateFacts& rate) {
    constexpr std::int64_t kExactDoubleInteger = std::int64_t{1} << 53;
    if (!rate.exact || frames < 0 || frames > kExactDoubleInteger / rate.exact->c) return std::nullopt;
    if (frames == 0) return 0.0;
    return static_cast<double>(frames * rate.exact->c) / static_cast<double>(rate.exact->b);
}

// `<frames>f@<rate>` as `<HH:MM:SS:FF>@<rate>`, after `pending`; false, and
// nothing written, when the token does not read.
bool append_as_timecode(std::string& out, std::string_view pending, std::string_view token, RateMemo& rates) {
    // A token begins with a digit; the count must be digits up to the first
    // "f@", so that is where the digits end or the token does not read.
    std::size_t marker = 0;
    while (marker < token.size() && tc_is_digit(token[marker])) ++marker;
    if (marker + 1 >= token.size() || token[marker] != 'f' || token[marker + 1] != '@' || marker == 0) return false;
    const std::string_view count = token.substr(0, marker);
    const std::string_view rate_text = token.substr(marker + 2);
    const RateFacts* rate = rates.of(rate_text);
    if (rate == nullptr) return false;
    std::int64_t frames = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), frames);
    if (error != std::errc{} || end != count.data() + count.size()) return false;
    out += pending;
    if (const auto seconds = tc_exact_seconds(frames, *rate)) {
        types::timecode::append_format(out, *seconds, rate->rate);
    } else {
        out += types::timecode::format(types::Time::from_frames(frames, rate->rate).to_seconds(), rate->rate);
    }
    out += '@';
    out += rate_text;
    return true;
}

using TokenWriter = bool (*)(std::string&, std::string_view, std::string_view, RateMemo&);

// What the scanner stops at: a quote or a slash (a string or a comment may
// begin), a digit (a time may begin, unless glued to what is before it).
enum : unsigned char { kTcPlain = 0, kTcDigit = 1, kTcMayOpen = 2 };

constexpr std::array<unsigned char, 256> kTcClass = [] {
    std::array<unsigned char, 256> table{};
    for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = kTcDigit;
    table[static_cast<unsigned char>('"')] = kTcMayOpen;
    table[static_cast<unsigned char>('/')] = kTcMayOpen;
    return table;
}();

constexpr std::array<bool, 256> kTcGlued = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = tc_glued(static_cast<char>(c));
    return table;
}();

// `in`, with each time token outside strings and comments that `write`
// rewrites replaced. Only the rewritten tokens are written one by one: the
// text between them goes across in one piece, and a text with none comes
// back as it was.
std::string rewrite_time_tokens(std::string in, TokenWriter write) {
    const std::size_t size = in.size();
    const char* const text = in.data();
    std::string out;
    std::size_t copied = 0;  // text before this is in `out`
    RateMemo rates;
    std::size_t i = 0;
    while (i < size) {
        const char c = text[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < size && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            i = std::min(end + 1, size);
            continue;
        }
        if (c == '/' && i + 1 < size && text[i + 1] == '/') {
            const void* newline = std::memchr(text + i, '\n', size - i);
            i = newline == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(newline) - text);
            continue;
        }
        const bool starts_token = tc_is_digit(c) && (i == 0 || !kTcGlued[static_cast<unsigned char>(text[i - 1])]);
        if (!starts_token) {
            // Plain text up to the next character that may start something:
            // a digit glued to the character before it starts nothing.
            ++i;
            while (i < size) {
                const unsigned char kind = kTcClass[static_cast<unsigned char>(text[i])];
                if (kind == kTcMayOpen || (kind == kTcDigit && !kTcGlued[static_cast<unsigned char>(text[i - 1])])) {
                    break;
                }
                ++i;
            }
            continue;
        }
        std::size_t end = i;
        while (end < size && in_time_token(text[end])) ++end;
        // A full stop after a time ends the sentence, not the time.
        while (end > i && text[end - 1] == '.') --end;
        const std::string_view token(text + i, end - i);
        if (token.find('@') != std::string_view::npos) {
            if (out.empty()) out.reserve(size + size / 4);
            if (write(out, std::string_view(text + copied, i - copied), token, rates)) copied = end;
        }
        i = end;
    }
    if (copied == 0) return in;
    out.append(text + copied, size - copied);
    return out;
}

}  // namespace

std::string frames_as_timecodes(std::string text) { return rewrite_time_tokens(std::move(text), &append_as_timecode); }

std::string timecodes_as_frames(std::string text) { return rewrite_time_tokens(std::move(text), &append_as_frames); }

}  // namespace tavik::commands::agent_tools::tavik_timecodes
