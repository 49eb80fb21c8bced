#include "types/timecode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "utils/text.hpp"

namespace tavik::types::timecode {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

// Clamped to 64 bits, NaN as 0: a double that cannot be held never wraps.
std::int64_t to_i64_saturating(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return kMaxI64;
    if (v < -9223372036854775808.0) return kMinI64;
    return static_cast<std::int64_t>(v);
}

// The nominal whole rate for formatting: at least 1, and 1 for a rate that
// is not finite.
std::int64_t frames_per_second(double rate) {
    if (!std::isfinite(rate)) return 1;
    return std::max<std::int64_t>(1, to_i64_saturating(std::round(rate)));
}

bool all_ascii_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// A field of a timecode: ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_field(std::string_view s) {
    if (!all_ascii_digits(s)) return std::nullopt;
    const auto v = parse_u64(s);
    if (!v || *v > static_cast<std::uint64_t>(kMaxI64)) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// A signed 64-bit integer with an optional leading '+' or '-'.
std::optional<std::int64_t> parse_signed(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (!all_ascii_digits(s)) return std::nullopt;
    const auto v = parse_u64(s);
    if (!v) return std::nullopt;
    if (negative) {
        if (*v > static_cast<std::uint64_t>(kMaxI64) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - *v);
    }
    if (*v > static_cast<std::uint64_t>(kMaxI64)) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

std::vector<std::string_view> split_colons(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t colon = s.find(':');
        parts.push_back(s.substr(0, colon));
        if (colon == std::string_view::npos) return parts;
        s.remove_prefix(colon + 1);
    }
}

// At least two digits of a non-negative field, written at `at`.
char* put_field(char* at, std::uint64_t value) {
    if (value < 100) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
        return at + 2;
    }
    return std::to_chars(at, at + 20, value).ptr;
}

std::string two_digits(std::int64_t v) {
    std::string text = std::to_string(v);
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

// Shortest text that reads back, never in exponent form; as the messages
// show rates ("29.97", "30", "23.98").
std::string shortest(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::array<char, 400> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    return std::string(buf.data(), res.ptr);
}

}  // namespace

std::optional<double> parse(std::string_view text, double rate) {
    const std::string_view t = utils::trim_unicode_space(text);
    if (t.empty() || !std::isfinite(rate)) return std::nullopt;
    const double r = std::round(rate);
    if (r < 1) return std::nullopt;

    if (all_ascii_digits(t)) {
        const auto count = parse_u64(t);
        if (!count) return std::nullopt;
        return static_cast<double>(*count) / r;
    }

    const auto parts = split_colons(t);
    if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
    std::array<std::int64_t, 4> fields{};  // HH, MM, SS, FF; missing leading fields are 0
    const std::size_t first = 4 - parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto v = parse_field(parts[i]);
        if (!v) return std::nullopt;
        fields[first + i] = *v;
    }
    const auto [hh, mm, ss, ff] = fields;
    if (!(static_cast<double>(ff) < r) || ss > 59 || mm > 59) return std::nullopt;
    // Hours are unbounded, but a total beyond 64 bits is refused, not wrapped.
    std::int64_t total = 0;
    if (__builtin_mul_overflow(hh, std::int64_t{3600}, &total) ||
        __builtin_add_overflow(total, mm * 60 + ss, &total)) {
        return std::nullopt;
    }
    return static_cast<double>(total) + static_cast<double>(ff) / r;
}

void append_format(std::string& out, double seconds, double rate) {
    const std::int64_t r = frames_per_second(rate);
    // A millionth of a frame absorbs the error of seconds * rate (1/30 * 30).
    const std::int64_t total =
        to_i64_saturating(std::floor(std::fabs(seconds) * static_cast<double>(r) + 0.000001));
    std::uint64_t ff = 0;
    std::uint64_t s = 0;
    // The usual total fits 32 bits, whose divisions are several times faster.
    if (total <= std::numeric_limits<std::uint32_t>::max() && r <= std::numeric_limits<std::uint32_t>::max()) {
        const auto small = static_cast<std::uint32_t>(total);
        const auto small_rate = static_cast<std::uint32_t>(r);
        ff = small % small_rate;
        s = small / small_rate;
    } else {
        ff = static_cast<std::uint64_t>(total % r);
        s = static_cast<std::uint64_t>(total / r);
    }
    char text[96];
    char* at = put_field(text, s / 3600);
    *at++ = ':';
    at = put_field(at, (s / 60) % 60);
    *at++ = ':';
    at = put_field(at, s % 60);
    *at++ = ':';
    at = put_field(at, ff);
    out.append(text, static_cast<std::size_t>(at - text));
}

std::string format(double seconds, double rate) {
    std::string out;
    append_format(out, seconds, rate);
    return out;
}

std::optional<std::int64_t> frame_for(std::string_view text, double rate, double frame_rate) {
    if (!(frame_rate > 0)) return std::nullopt;
    const auto seconds = parse(text, rate);
    if (!seconds) return std::nullopt;
    const double r = static_cast<double>(frames_per_second(rate));
    const double n = std::round(r * *seconds);
    // A billionth of a frame keeps an instant that lands on a frame from
    // moving to the next one.
    return to_i64_saturating(std::ceil(frame_rate * n / r - 0.000000001));
}

std::string rejection(std::string_view text, double rate) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    const std::string generic = quoted + " is not a timecode; write HH:MM:SS:FF";

    std::string_view t = utils::trim_unicode_space(text);
    if (t.starts_with('-')) t.remove_prefix(1);
    const auto parts = split_colons(t);
    if (parts.size() < 2 || parts.size() > 4) return generic;
    std::vector<std::int64_t> values;
    for (const std::string_view part : parts) {
        const auto v = parse_signed(part);
        if (!v) return generic;
        values.push_back(*v);
    }
    const std::int64_t ff = values[values.size() - 1];
    const std::int64_t ss = values[values.size() - 2];
    const std::int64_t mm = values.size() >= 3 ? values[values.size() - 3] : 0;
    const std::int64_t last_frame = std::isfinite(rate) ? frames_per_second(rate) - 1 : 0;

    if (ff > last_frame) {
        return quoted + " names frame " + std::to_string(ff) + ", but a second has frames 00-" +
               two_digits(last_frame) + " at " + shortest(std::round(rate * 100) / 100) + " fps";
    }
    if (ss > 59)
        return quoted + " has " + std::to_string(ss) + " seconds; minutes and seconds run 00-59";
    if (mm > 59)
        return quoted + " has " + std::to_string(mm) + " minutes; minutes and seconds run 00-59";
    return generic;
}

}  // namespace tavik::types::timecode
