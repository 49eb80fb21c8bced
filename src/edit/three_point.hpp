#pragma once
// Three-point edits: from the marks a user set (source in and out, timeline
// in and out, the playhead), where a piece of source media lands on the
// timeline and which source range it plays, with the rule that decided it.
// A pure calculation on exact times; the page asks it before it sends the
// edit itself.
//
//   ThreePointMarks marks{.source_in = 2 s, .source_out = 5 s, .program_in = 10 s, ...};
//   auto placed = resolve_three_point(marks);  // 10 s, source 2..5 s, program_in_anchor

#include <optional>

#include "types/time.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::edit::three_point {

enum class ThreePointRule {
    ProgramInAnchor,
    Backtiming,
    SourceInProgramRange,
    SourceOutProgramRange,
    ProgramRangeFromStart,
    FourPointProgramPriority,
    PlayheadFallback,
};

struct ThreePointMarks {
    std::optional<types::Time> source_in;
    std::optional<types::Time> source_out;
    std::optional<types::Time> program_in;
    std::optional<types::Time> program_out;
    types::Time playhead;
    types::Time media_duration;
    double fps = 0;  // only for the tolerance of the four-mark case
};

struct ThreePointPlacement {
    types::Time timeline_in;
    types::Time source_in;
    types::Time source_out;
    ThreePointRule rule = ThreePointRule::PlayheadFallback;
    friend bool operator==(const ThreePointPlacement&, const ThreePointPlacement&) = default;
};

// None when no placement is possible: no media length, or a source range
// that ends up empty or inverted.
std::optional<ThreePointPlacement> resolve_three_point(const ThreePointMarks& marks);

}  // namespace tavik::commands::edit::three_point

template <>
struct tavik::json::Codec<tavik::commands::edit::three_point::ThreePointRule>
    : tavik::json::Enum<tavik::commands::edit::three_point::ThreePointRule, "ThreePointRule"> {
    using R = tavik::commands::edit::three_point::ThreePointRule;
    static constexpr auto variants = names<R>({{R::ProgramInAnchor, "program_in_anchor"},
                                               {R::Backtiming, "backtiming"},
                                               {R::SourceInProgramRange, "source_in_program_range"},
                                               {R::SourceOutProgramRange, "source_out_program_range"},
                                               {R::ProgramRangeFromStart, "program_range_from_start"},
                                               {R::FourPointProgramPriority, "four_point_program_priority"},
                                               {R::PlayheadFallback, "playhead_fallback"}});
};

// Read from an object, or from an array of the seven values in this order;
// an absent or null mark is not set.
template <>
struct tavik::json::Codec<tavik::commands::edit::three_point::ThreePointMarks>
    : tavik::json::Record<tavik::commands::edit::three_point::ThreePointMarks, "ThreePointMarks"> {
    using M = tavik::commands::edit::three_point::ThreePointMarks;
    static constexpr auto fields = std::tuple{
        field<"source_in">(&M::source_in).skip_if_absent(),
        field<"source_out">(&M::source_out).skip_if_absent(),
        field<"program_in">(&M::program_in).skip_if_absent(),
        field<"program_out">(&M::program_out).skip_if_absent(),
        field<"playhead">(&M::playhead),
        field<"media_duration">(&M::media_duration),
        field<"fps">(&M::fps),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::edit::three_point::ThreePointPlacement>
    : tavik::json::Record<tavik::commands::edit::three_point::ThreePointPlacement, "ThreePointPlacement"> {
    using P = tavik::commands::edit::three_point::ThreePointPlacement;
    static constexpr auto fields = std::tuple{
        field<"timeline_in">(&P::timeline_in),
        field<"source_in">(&P::source_in),
        field<"source_out">(&P::source_out),
        field<"rule">(&P::rule),
    };
};

// Compiled once, in three_point.cpp.
TAVIK_JSON_EXTERN(tavik::commands::edit::three_point::ThreePointMarks);
TAVIK_JSON_EXTERN(tavik::commands::edit::three_point::ThreePointPlacement);
