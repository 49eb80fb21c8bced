#include "taviklang/ast/time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "utils/exact_fraction.hpp"
#include "utils/json/value.hpp"

namespace taviklang::ast {

namespace {

namespace ef = tavik::utils::exact_fraction;
using ef::Int128;
using ef::Uint128;

Time make(Int128 p, Uint128 q) {
    const ef::Fraction f = ef::nearest(p, q);
    return Time{f.num, f.den};
}

// A whole rate that fits the denominator: exact in from_frames even above
// the 1000 that the exact-rate search stops at.
std::optional<std::uint32_t> whole_rate(double fps) {
    if (fps >= 1 && fps <= 4294967295.0 && std::floor(fps) == fps) {
        return static_cast<std::uint32_t>(fps);
    }
    return std::nullopt;
}

double timecode_seconds(std::uint32_t hours, std::uint32_t minutes, std::uint32_t secs,
                        std::uint32_t frames, double fps) {
    return ((static_cast<double>(hours) * 3600.0 + static_cast<double>(minutes) * 60.0) +
            static_cast<double>(secs)) +
           static_cast<double>(frames) / fps;
}

void append_two_digits_or_more(std::string& out, std::uint32_t v) {
    if (v < 10) out.push_back('0');
    out += std::to_string(v);
}

void append_rate(std::string& out, double fps) { out += tavik::json::display_float(fps); }

bool frame_form(std::string& out, const Duration& d) {
    if (!d.frame_count) return false;
    const auto rate = whole_rate(d.frame_count->fps);
    if (!rate || Time::from_rational(d.frame_count->frames, *rate) != d.time) return false;
    out += std::to_string(d.frame_count->frames);
    out += "f@";
    append_rate(out, d.frame_count->fps);
    return true;
}

bool timecode_form(std::string& out, const Duration& d) {
    if (!d.timecode) return false;
    const Timecode& tc = *d.timecode;
    // The grammar reads exactly two digits for hours, minutes and seconds;
    // a wider field would print text that does not read back, so such a
    // duration takes one of the later forms, which read back to the same time.
    if (tc.hours > 99 || tc.minutes > 99 || tc.secs > 99) return false;
    if (Duration::from_screen_timecode(tc.hours, tc.minutes, tc.secs, tc.frames, tc.fps).time !=
        d.time) {
        return false;
    }
    if (Time::from_secs_f64(timecode_seconds(tc.hours, tc.minutes, tc.secs, tc.frames, tc.fps)) !=
        d.time) {
        return false;
    }
    append_two_digits_or_more(out, tc.hours);
    out.push_back(':');
    append_two_digits_or_more(out, tc.minutes);
    out.push_back(':');
    append_two_digits_or_more(out, tc.secs);
    out.push_back(':');
    append_two_digits_or_more(out, tc.frames);
    out.push_back('@');
    append_rate(out, tc.fps);
    return true;
}

Uint128 magnitude(std::int64_t v) {
    return v < 0 ? Uint128(0) - static_cast<Uint128>(static_cast<Int128>(v))
                 : static_cast<Uint128>(v);
}

bool decimal_form(std::string& out, const Time& t) {
    std::uint64_t power = 10;
    int p = 1;
    while (p <= 9 && power % t.den != 0) {
        power *= 10;
        ++p;
    }
    if (p > 9) return false;
    const Uint128 mag = magnitude(t.num);
    if (mag * (power / t.den) > static_cast<Uint128>(INT64_MAX)) return false;
    if (t.num < 0) out.push_back('-');
    const auto whole = static_cast<std::uint64_t>(mag / t.den);
    std::uint64_t r = static_cast<std::uint64_t>(mag % t.den);
    out += std::to_string(whole);
    out.push_back('.');
    while (r != 0) {
        r *= 10;
        out.push_back(static_cast<char>('0' + r / t.den));
        r %= t.den;
    }
    out.push_back('s');
    return true;
}

}  // namespace

Time Time::from_rational(std::int64_t num, std::uint32_t den) {
    if (den == 0) {
        std::fprintf(stderr, "Time denominator must be > 0\n");
        std::abort();
    }
    return make(num, den);
}

Time Time::from_secs_f64(double seconds) {
    return make(ef::round_saturating(seconds * static_cast<double>(kTicksPerSecond)),
                kTicksPerSecond);
}

Duration Duration::from_rational(std::int64_t num, std::uint32_t den) {
    return Duration{Time::from_rational(num, den), std::nullopt, std::nullopt};
}

Duration Duration::from_secs(double seconds) {
    return Duration{Time::from_secs_f64(seconds), std::nullopt, std::nullopt};
}

Duration Duration::from_frames(std::uint32_t frames, double fps) {
    Duration d{{}, std::nullopt, FrameCount{frames, fps}};
    if (const auto rate = whole_rate(fps)) {
        d.time = make(frames, *rate);
    } else if (const auto exact = ef::match_exact_rate(fps)) {
        d.time = make(static_cast<Int128>(frames) * exact->c, exact->b);
    } else {
        d.time = Time::from_secs_f64(static_cast<double>(frames) / fps);
    }
    return d;
}

Duration Duration::from_screen_timecode(std::uint32_t hours, std::uint32_t minutes,
                                        std::uint32_t secs, std::uint32_t frames, double fps) {
    Duration d{{}, Timecode{hours, minutes, secs, frames, fps}, std::nullopt};
    if (const auto exact = ef::match_exact_rate(fps)) {
        // All in 128 bits: a timecode read from JSON may hold hour counts
        // whose frame position leaves the 64-bit range; the result then
        // saturates instead of wrapping.
        const Int128 nominal = std::max<Int128>(1, static_cast<Int128>(std::round(fps)));
        const Int128 whole_secs =
            static_cast<Int128>(hours) * 3600 + static_cast<Int128>(minutes) * 60 + secs;
        const Int128 position = nominal * whole_secs + frames;
        const Int128 step = nominal * exact->c;
        const Int128 first_frame = (position * exact->b + step - 1) / step;
        d.time = make(first_frame * exact->c, exact->b);
    } else {
        d.time = Time::from_secs_f64(timecode_seconds(hours, minutes, secs, frames, fps));
    }
    return d;
}

void append_text(std::string& out, const Duration& d) {
    if (frame_form(out, d) || timecode_form(out, d)) return;
    const Time& t = d.time;
    if (t.den == 1) {
        out += std::to_string(t.num);
        out.push_back('s');
        return;
    }
    if (decimal_form(out, t)) return;
    if (t.num >= 0 && t.num < 4294967296LL) {
        out += std::to_string(t.num);
        out += "f@";
        out += std::to_string(t.den);
        return;
    }
    out += tavik::json::display_float(t.to_seconds());
    out.push_back('s');
}

std::string to_text(const Duration& d) {
    std::string out;
    append_text(out, d);
    return out;
}

}  // namespace taviklang::ast

namespace tavik::json {

bool Codec<taviklang::ast::json_detail::Offset>::read(detail::ValueReader& r,
                                                      taviklang::ast::json_detail::Offset& out) {
    const nlohmann::json& v = r.current();
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        out.value = v.get<std::uint64_t>();
        return true;
    }
    if (v.is_number_integer()) {
        return r.fail(Error::invalid_value(detail::describe_node(v), "usize"));
    }
    return r.fail(Error::invalid_type(detail::describe_node(v), "usize"));
}

}  // namespace tavik::json

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(taviklang::ast::Timecode);
TAVIK_JSON_INSTANTIATE(taviklang::ast::FrameCount);
TAVIK_JSON_INSTANTIATE_FROM_VALUES(taviklang::ast::json_detail::SpanForm);
TAVIK_JSON_INSTANTIATE(taviklang::ast::json_detail::DurationForm);
