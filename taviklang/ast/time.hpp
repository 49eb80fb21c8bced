#pragma once
// Time values of the syntax tree. Every time is an exact fraction of seconds;
// a `Duration` also remembers the notation it was written in (a frame count
// or a timecode at a rate) so that the printer can write it back that way.
//
//   Duration d = Duration::from_frames(48, 24.0);   // time 2/1
//   to_text(d);                                      // "48f@24"
//   to_text(Duration::from_rational(1, 8));          // "0.125s"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/exact_fraction.hpp"
#include "utils/json/json.hpp"

namespace taviklang::ast {

// Times made from floating-point seconds lie on this grid.
inline constexpr std::uint32_t kTicksPerSecond = tavik::utils::exact_fraction::kTicksPerSecond;

struct Time {
    std::int64_t num = 0;  // carries the sign
    std::uint32_t den = 1;  // > 0; the fraction is always reduced

    // The reduced fraction. A den of 0 is a programming error and stops the
    // process ("Time denominator must be > 0").
    static Time from_rational(std::int64_t num, std::uint32_t den);
    // round(seconds × 300300) ticks, halves away from zero, saturating at the
    // 64-bit range, NaN as 0; reduced.
    static Time from_secs_f64(double seconds);

    double to_seconds() const { return static_cast<double>(num) / static_cast<double>(den); }

    // Reduced fractions: equal fields are equal values.
    friend bool operator==(const Time&, const Time&) = default;
};

// A clock position as written; ranges are the reader's business, not ours.
struct Timecode {
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t secs = 0;
    std::uint32_t frames = 0;
    double fps = 0;
    friend bool operator==(const Timecode&, const Timecode&) = default;
};

struct FrameCount {
    std::uint32_t frames = 0;
    double fps = 0;
    friend bool operator==(const FrameCount&, const FrameCount&) = default;
};

// Byte offsets of a node's text: [start, end).
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

struct Duration {
    Time time;
    // How the value was written; they choose the printed form only and never
    // feed `time`.
    std::optional<Timecode> timecode;
    std::optional<FrameCount> frame_count;

    static Duration from_rational(std::int64_t num, std::uint32_t den);
    static Duration from_secs(double seconds);
    // Exact for whole rates up to 2^32 - 1 and for the exact rates of
    // utils/exact_fraction.hpp; any other rate goes through the tick grid.
    static Duration from_frames(std::uint32_t frames, double fps);
    // The start of the first real frame at or after the timecode's wall-clock
    // position; exact for the exact rates, the tick grid otherwise.
    static Duration from_screen_timecode(std::uint32_t hours, std::uint32_t minutes,
                                         std::uint32_t secs, std::uint32_t frames, double fps);

    // Only the exact time counts; the notations are advisory.
    friend bool operator==(const Duration& a, const Duration& b) { return a.time == b.time; }
};

// The duration as timeline-language text: "48f@24", "01:00:00:00@29.97",
// "5s", "2.5s", "1f@3", or plain decimal seconds as the last resort.
std::string to_text(const Duration& d);
void append_text(std::string& out, const Duration& d);

}  // namespace taviklang::ast

// ---- JSON form ---------------------------------------------------------------

template <>
struct tavik::json::Codec<taviklang::ast::Timecode>
    : tavik::json::Record<taviklang::ast::Timecode, "Timecode"> {
    using T = taviklang::ast::Timecode;
    static constexpr auto fields =
        std::tuple{field<"hours">(&T::hours), field<"minutes">(&T::minutes), field<"secs">(&T::secs),
                   field<"frames">(&T::frames), field<"fps">(&T::fps)};
};

template <>
struct tavik::json::Codec<taviklang::ast::FrameCount>
    : tavik::json::Record<taviklang::ast::FrameCount, "FrameCount"> {
    using T = taviklang::ast::FrameCount;
    static constexpr auto fields = std::tuple{field<"frames">(&T::frames), field<"fps">(&T::fps)};
};

namespace taviklang::ast::json_detail {

// A byte offset in the JSON form: an unsigned 64-bit integer whose errors
// name it "usize".
struct Offset {
    std::uint64_t value = 0;
};

struct SpanForm {
    Offset start;
    Offset end;
};

// The shape a `Duration` takes in JSON: seconds plus the two notations.
struct DurationForm {
    double seconds = 0;
    std::optional<Timecode> timecode;
    std::optional<FrameCount> frame_count;
};

}  // namespace taviklang::ast::json_detail

namespace tavik::json::detail {
class ValueReader;
}

template <>
struct tavik::json::Codec<taviklang::ast::json_detail::Offset> {
    static bool read(detail::ValueReader& r, taviklang::ast::json_detail::Offset& out);
    template <class W>
    static bool write(W& w, const taviklang::ast::json_detail::Offset& v) {
        return w.u64(v.value);
    }
};

template <>
struct tavik::json::Codec<taviklang::ast::json_detail::SpanForm>
    : tavik::json::Record<taviklang::ast::json_detail::SpanForm, "Span"> {
    using T = taviklang::ast::json_detail::SpanForm;
    static constexpr auto fields = std::tuple{field<"start">(&T::start), field<"end">(&T::end)};
};

template <>
struct tavik::json::Codec<taviklang::ast::Span> {
    using Span = taviklang::ast::Span;
    using Form = taviklang::ast::json_detail::SpanForm;
    template <class R>
    static bool read(R& r, Span& out) {
        Form form;
        if (!Codec<Form>::read(r, form)) return false;
        out = Span{form.start.value, form.end.value};
        return true;
    }
    template <class W>
    static bool write(W& w, const Span& v) {
        return Codec<Form>::write(w, Form{{v.start}, {v.end}});
    }
};

template <>
struct tavik::json::Codec<taviklang::ast::json_detail::DurationForm>
    : tavik::json::Record<taviklang::ast::json_detail::DurationForm, "DurationHelper"> {
    using T = taviklang::ast::json_detail::DurationForm;
    static constexpr auto fields = std::tuple{field<"seconds">(&T::seconds),
                                              field<"timecode">(&T::timecode),
                                              field<"frame_count">(&T::frame_count)};
};

// Read: time is the seconds rounded to the tick grid; the notations are kept
// as given, even when they disagree with the seconds.
template <>
struct tavik::json::Codec<taviklang::ast::Duration> {
    using Duration = taviklang::ast::Duration;
    using Form = taviklang::ast::json_detail::DurationForm;
    template <class R>
    static bool read(R& r, Duration& out) {
        Form form;
        if (!Codec<Form>::read(r, form)) return false;
        out = Duration{taviklang::ast::Time::from_secs_f64(form.seconds), form.timecode,
                       form.frame_count};
        return true;
    }
    template <class W>
    static bool write(W& w, const Duration& v) {
        return Codec<Form>::write(w, Form{v.time.to_seconds(), v.timecode, v.frame_count});
    }
};

// Compiled once, in time.cpp.
TAVIK_JSON_EXTERN(taviklang::ast::Timecode);
TAVIK_JSON_EXTERN(taviklang::ast::FrameCount);
TAVIK_JSON_EXTERN_FROM_VALUES(taviklang::ast::json_detail::SpanForm);
TAVIK_JSON_EXTERN(taviklang::ast::json_detail::DurationForm);
