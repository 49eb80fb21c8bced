#pragma once
// One timed piece of caption text with the per-cue settings the caption
// file formats carry (ASS event fields, WebVTT identifiers and regions).
// Text read from ASS keeps its override blocks and escapes as written.
//
// Margins are whole numbers in the file's margin units: ASS script pixels
// for an ASS file, else percent of the frame's width (left, right) or
// height (vertical). An exact margin refines its integer margin and counts
// only while that is present and within 0.5 of it.
//
// The record accepts an end at or before its start; such a cue is kept,
// written and compared, and simply draws nothing.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "types/caption/cue_anchor.hpp"
#include "types/caption/style_override.hpp"
#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::caption {

struct CaptionCue {
    utils::Uuid id;
    Time start;
    Time end;
    std::string text;
    std::optional<utils::Uuid> style_id;  // absent: the fallback style
    bool is_dialogue = true;              // false: an ASS comment, kept but never drawn
    std::optional<std::string> effect;    // ASS Effect, or the WebVTT cue settings
    std::optional<std::int32_t> margin_l;
    std::optional<std::int32_t> margin_r;
    std::optional<std::int32_t> margin_v;
    std::optional<double> margin_l_exact;
    std::optional<double> margin_v_exact;
    // An explicit text box; while a width is set the wrap width is not
    // derived from the margins.
    std::optional<double> box_width;
    std::optional<double> box_height;
    std::optional<std::string> name;           // ASS speaker
    std::optional<std::string> source_cue_id;  // WebVTT identifier line
    std::optional<std::string> region_id;      // WebVTT region setting
    CueAnchor anchor;
    std::optional<CueStyleOverride> style_override;

    // A shown, absolute cue with a fresh id and no optional field set.
    static CaptionCue create(Time start, Time end, std::string text);

    // Times compare field by field (an unreduced 2/4 differs from 1/2),
    // floats numerically (0 equals -0, a NaN equals nothing).
    friend bool operator==(const CaptionCue&, const CaptionCue&) = default;
};

// The export order of the caption file writers, meant for a stable sort so
// that equal cues keep their gathering order. Starts compare as seconds in
// double precision, so 1/3 and 100100/300300 are equal here; the end takes
// no part.
bool starts_before(const CaptionCue& a, const CaptionCue& b);
// The same, with equal starts ordered by their layers' z_index (signed).
bool starts_before(const CaptionCue& a, std::int32_t a_z_index, const CaptionCue& b,
                   std::int32_t b_z_index);

std::string to_debug_string(const CaptionCue& cue);
std::ostream& operator<<(std::ostream& os, const CaptionCue& cue);

}  // namespace tavik::types::caption

// Only `id`, `start`, `end` and `text` are required; `is_dialogue` and
// `anchor` default but refuse null; every other key is written only when
// present. A `Time` with a zero denominator fails the read, so every cue
// that exists has finite seconds.
template <>
struct tavik::json::Codec<tavik::types::caption::CaptionCue>
    : tavik::json::Record<tavik::types::caption::CaptionCue, "CaptionCue"> {
    using C = tavik::types::caption::CaptionCue;
    static constexpr auto fields = std::tuple{
        field<"id">(&C::id),
        field<"start">(&C::start),
        field<"end">(&C::end),
        field<"text">(&C::text),
        field<"style_id">(&C::style_id).with_default().skip_if_absent(),
        field<"is_dialogue">(&C::is_dialogue).with_default(),
        field<"effect">(&C::effect).with_default().skip_if_absent(),
        field<"margin_l">(&C::margin_l).with_default().skip_if_absent(),
        field<"margin_r">(&C::margin_r).with_default().skip_if_absent(),
        field<"margin_v">(&C::margin_v).with_default().skip_if_absent(),
        field<"margin_l_exact">(&C::margin_l_exact).with_default().skip_if_absent(),
        field<"margin_v_exact">(&C::margin_v_exact).with_default().skip_if_absent(),
        field<"box_width">(&C::box_width).with_default().skip_if_absent(),
        field<"box_height">(&C::box_height).with_default().skip_if_absent(),
        field<"name">(&C::name).with_default().skip_if_absent(),
        field<"source_cue_id">(&C::source_cue_id).with_default().skip_if_absent(),
        field<"region_id">(&C::region_id).with_default().skip_if_absent(),
        field<"anchor">(&C::anchor).with_default(),
        field<"style_override">(&C::style_override).with_default().skip_if_absent(),
    };
};

// Compiled once, in cue.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionCue);
