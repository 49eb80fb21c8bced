#pragma once
// A title on a video track: where it sits on the timeline, its text and
// typography, its animated placement, outlines, shadow and plate, an
// optional motion, further title layers and the pins between them. A plain
// record with no default of its own; whoever makes one gives every field.
//
// It exists in JSON only as the `text` kind of a clip item: the clip item
// writes {"type":"text"} first and then this record's keys (write_fields),
// and on reading hands over the entries left after the tag. There is no
// untagged form, so the codec has no write of its own.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "types/animation.hpp"
#include "types/clip/responsive_pin.hpp"
#include "types/clip/text.hpp"
#include "types/clip/text_motion.hpp"
#include "types/clip/title_layer.hpp"
#include "types/clip/write_rules.hpp"
#include "types/spatial/transform.hpp"
#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

struct TextClip {
    utils::Uuid id;
    utils::Uuid track_id;
    Time timeline_in;
    Time timeline_out;
    std::string content;  // may hold line breaks
    std::string font_family;
    std::uint32_t font_size = 0;  // pixels of the sequence frame
    std::string font_color;       // hex colour text, kept as given
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    float line_height = 1.0f;     // factor; 1 is normal
    float letter_spacing = 0.0f;  // extra pixels between characters
    std::optional<std::uint16_t> font_weight;
    TextAlign text_align = TextAlign::Center;
    AnimatableValue<Position> position;
    AnimatableValue<double> opacity;  // a fraction; drawing clamps it
    AnimatableValue<Scale> scale;
    AnimatableValue<double> rotation;
    // The primary outline; `extra_strokes` holds the ones drawn after it.
    std::optional<TextStroke> stroke;
    std::vector<TextStroke> extra_strokes;
    std::optional<TextShadow> shadow;
    std::optional<TextBackground> background;
    std::optional<TextMotion> motion;
    std::vector<TitleLayer> layers;
    std::vector<ResponsivePin> responsive_pins;
    std::optional<utils::Uuid> group_id;
    // A fixed text box; the text wraps to a width above 0.
    std::optional<double> box_width;
    std::optional<double> box_height;
    friend bool operator==(const TextClip&, const TextClip&) = default;
};

// "TextClip { id: …, track_id: …, … }" with every field in order.
std::string to_debug_string(const TextClip& clip);
std::ostream& operator<<(std::ostream& os, const TextClip& clip);

}  // namespace tavik::types::clip

// `stroke`, `shadow` and `background` are written as null when absent;
// `font_weight`, `motion`, `group_id` and the box are left out; empty extra
// outlines are left out while `layers` and `responsive_pins` are always
// written.
template <>
struct tavik::json::Codec<tavik::types::clip::TextClip>
    : tavik::json::Record<tavik::types::clip::TextClip, "TextClip"> {
    using C = tavik::types::clip::TextClip;
    static constexpr auto fields = std::tuple{
        field<"id">(&C::id),
        field<"track_id">(&C::track_id),
        field<"timeline_in">(&C::timeline_in),
        field<"timeline_out">(&C::timeline_out),
        field<"content">(&C::content),
        field<"font_family">(&C::font_family),
        field<"font_size">(&C::font_size),
        field<"font_color">(&C::font_color),
        field<"bold">(&C::bold),
        field<"italic">(&C::italic),
        field<"underline">(&C::underline).with_default(),
        field<"strikeout">(&C::strikeout).with_default(),
        field<"line_height">(&C::line_height).with_default(),
        field<"letter_spacing">(&C::letter_spacing).with_default(),
        field<"font_weight">(&C::font_weight).with_default().skip_if_absent(),
        field<"text_align">(&C::text_align),
        field<"position">(&C::position),
        field<"opacity">(&C::opacity),
        field<"scale">(&C::scale),
        field<"rotation">(&C::rotation),
        field<"stroke">(&C::stroke).with_default(),
        field<"extra_strokes">(&C::extra_strokes)
            .with_default()
            .skip_if(&tavik::types::clip::detail::is_empty<tavik::types::clip::TextStroke>),
        field<"shadow">(&C::shadow).with_default(),
        field<"background">(&C::background).with_default(),
        field<"motion">(&C::motion).with_default().skip_if_absent(),
        field<"layers">(&C::layers).with_default(),
        field<"responsive_pins">(&C::responsive_pins).with_default(),
        field<"group_id">(&C::group_id).with_default().skip_if_absent(),
        field<"box_width">(&C::box_width).with_default().skip_if_absent(),
        field<"box_height">(&C::box_height).with_default().skip_if_absent(),
    };

    // Only ever written as the `text` arm of a clip item (write_fields).
    template <class W>
    static bool write(W& w, const C& clip) = delete;
};

// Compiled once, in text_clip.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::TextClip);
