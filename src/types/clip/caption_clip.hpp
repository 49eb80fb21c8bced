#pragma once
// One caption on a track for a span of the timeline: its text with resolved
// inline style runs, its own font and decoration, the placement that ASS
// subtitles bring (wrapping, clip region, rotation origin, glyph transform),
// its vertical anchor and its position. The caption model builds these from
// the visible cues of the active caption document.
//
// In JSON it is mostly the `caption` kind of a clip item, which writes
// {"type":"caption"} first and then this record's keys (write_fields); an
// edit command's undo and the caption page's paint message carry it alone.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/animation.hpp"
#include "types/caption/ass_clip.hpp"
#include "types/caption/ass_origin.hpp"
#include "types/caption/text_run.hpp"
#include "types/clip/text.hpp"
#include "types/clip/text_motion.hpp"
#include "types/clip/write_rules.hpp"
#include "types/spatial/transform.hpp"
#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

// Line wrapping, numbered as an ASS script's WrapStyle 0 to 3.
enum class CaptionWrapStyle : std::uint8_t {
    Smart,      // even lines, the upper one wider
    EndOfLine,  // as many words as fit, then a break
    NoWrap,     // explicit breaks only
    SmartWide,  // even lines, the lower one wider
};

// "Smart", "EndOfLine", "NoWrap", "SmartWide".
std::string_view debug_name(CaptionWrapStyle style);
std::ostream& operator<<(std::ostream& os, CaptionWrapStyle style);

// Glyph scale in percent, spacing in sequence pixels, rotation in degrees
// around the alignment anchor, counter-clockwise on screen for a positive
// angle as ASS \frz turns. The initial value is no transform, which is also
// what a clip without the key gets.
struct CaptionTypographyTransform {
    float scale_x = 100;
    float scale_y = 100;
    float spacing = 0;
    float angle = 0;
    friend bool operator==(const CaptionTypographyTransform&,
                           const CaptionTypographyTransform&) = default;
};

struct CaptionClip {
    utils::Uuid id;
    utils::Uuid track_id;
    Time timeline_in;
    Time timeline_out;
    std::string content;
    // Ranges of `content` in UTF-16 code units; empty for plain captions.
    std::vector<caption::CaptionTextRun> text_runs;
    // A track text style in force; the clip's own font fields apply without.
    std::optional<utils::Uuid> style_id;
    std::string font_family;
    std::uint32_t font_size = 0;
    std::string font_color;  // #RRGGBBAA as the caption model writes it
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    CaptionTypographyTransform typography_transform;
    TextAlign text_align = TextAlign::Center;
    // Clips written before wrapping was kept wrap at the end of the line.
    CaptionWrapStyle wrap_style = CaptionWrapStyle::EndOfLine;
    // A soft wrap width in percent of the sequence width; box_width wins.
    std::optional<double> wrap_width_percent;
    std::optional<caption::CaptionAssClip> ass_clip;
    std::optional<caption::CaptionAssOrigin> ass_origin;
    // Which edge of the text block sits at position.y: 0 top, 1 bottom.
    float vertical_anchor = 1.0f;
    std::optional<TextStroke> stroke;
    // Outer outlines after `stroke`, each painted under the ones before it.
    std::vector<TextStroke> extra_strokes;
    std::optional<TextShadow> shadow;
    std::optional<TextBackground> background;
    std::optional<TextMotion> motion;
    AnimatableValue<Position> position;
    std::optional<utils::Uuid> group_id;
    // A fixed box in sequence pixels; absent sizes follow the text.
    std::optional<double> box_width;
    std::optional<double> box_height;
    friend bool operator==(const CaptionClip&, const CaptionClip&) = default;
};

// "CaptionTypographyTransform { scale_x: 100.0, … }", "CaptionClip { … }".
std::string to_debug_string(const CaptionTypographyTransform& transform);
std::string to_debug_string(const CaptionClip& clip);
std::ostream& operator<<(std::ostream& os, const CaptionTypographyTransform& transform);
std::ostream& operator<<(std::ostream& os, const CaptionClip& clip);

}  // namespace tavik::types::clip

namespace tavik::types::clip::detail {
inline bool wraps_at_end_of_line(const CaptionWrapStyle& style) {
    return style == CaptionWrapStyle::EndOfLine;
}
}  // namespace tavik::types::clip::detail

template <>
struct tavik::json::Codec<tavik::types::clip::CaptionWrapStyle>
    : tavik::json::Enum<tavik::types::clip::CaptionWrapStyle, "CaptionWrapStyle"> {
    using S = tavik::types::clip::CaptionWrapStyle;
    static constexpr auto variants = names<S>({{S::Smart, "smart"},
                                               {S::EndOfLine, "end_of_line"},
                                               {S::NoWrap, "no_wrap"},
                                               {S::SmartWide, "smart_wide"}});
};

// All four keys are required whenever the record is given.
template <>
struct tavik::json::Codec<tavik::types::clip::CaptionTypographyTransform>
    : tavik::json::Record<tavik::types::clip::CaptionTypographyTransform,
                          "CaptionTypographyTransform"> {
    using T = tavik::types::clip::CaptionTypographyTransform;
    static constexpr auto fields = std::tuple{
        field<"scale_x">(&T::scale_x),
        field<"scale_y">(&T::scale_y),
        field<"spacing">(&T::spacing),
        field<"angle">(&T::angle),
    };
};

// Twelve keys are required. `style_id`, `stroke`, `shadow` and `background`
// read null or a missing key as none and are written as null. The other
// fourteen take their defaults when missing (null is refused for the ones
// that are not optional); the lists are left out when empty, `wrap_style` at
// end_of_line and the optional ones when none, while the two switches, the
// transform and the anchor are always written.
template <>
struct tavik::json::Codec<tavik::types::clip::CaptionClip>
    : tavik::json::Record<tavik::types::clip::CaptionClip, "CaptionClip"> {
    using C = tavik::types::clip::CaptionClip;
    static constexpr auto fields = std::tuple{
        field<"id">(&C::id),
        field<"track_id">(&C::track_id),
        field<"timeline_in">(&C::timeline_in),
        field<"timeline_out">(&C::timeline_out),
        field<"content">(&C::content),
        field<"text_runs">(&C::text_runs)
            .with_default()
            .skip_if(&tavik::types::clip::detail::is_empty<tavik::types::caption::CaptionTextRun>),
        field<"style_id">(&C::style_id),
        field<"font_family">(&C::font_family),
        field<"font_size">(&C::font_size),
        field<"font_color">(&C::font_color),
        field<"bold">(&C::bold),
        field<"italic">(&C::italic),
        field<"underline">(&C::underline).with_default(),
        field<"strikeout">(&C::strikeout).with_default(),
        field<"typography_transform">(&C::typography_transform).with_default(),
        field<"text_align">(&C::text_align),
        field<"wrap_style">(&C::wrap_style)
            .with_default()
            .skip_if(&tavik::types::clip::detail::wraps_at_end_of_line),
        field<"wrap_width_percent">(&C::wrap_width_percent).with_default().skip_if_absent(),
        field<"ass_clip">(&C::ass_clip).with_default().skip_if_absent(),
        field<"ass_origin">(&C::ass_origin).with_default().skip_if_absent(),
        field<"vertical_anchor">(&C::vertical_anchor).with_default(),
        field<"stroke">(&C::stroke),
        field<"extra_strokes">(&C::extra_strokes)
            .with_default()
            .skip_if(&tavik::types::clip::detail::is_empty<tavik::types::clip::TextStroke>),
        field<"shadow">(&C::shadow),
        field<"background">(&C::background),
        field<"motion">(&C::motion).with_default().skip_if_absent(),
        field<"position">(&C::position),
        field<"group_id">(&C::group_id).with_default().skip_if_absent(),
        field<"box_width">(&C::box_width).with_default().skip_if_absent(),
        field<"box_height">(&C::box_height).with_default().skip_if_absent(),
    };
};

// Compiled once, in caption_clip.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::CaptionTypographyTransform);
TAVIK_JSON_EXTERN(tavik::types::clip::CaptionClip);
