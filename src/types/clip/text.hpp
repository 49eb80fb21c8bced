#pragma once
// How a piece of text is dressed: outlines, a drop shadow, a plate behind
// it, the alignment of its lines, and a named style bundling a font with
// these. Plain values: colours and sizes are kept as given and never
// checked here; the renderers decide what they can draw.
//
//   TextStroke s{.color = "#000000", .width = 4};          // position: Center
//   json::to_text(s);  // {"color":"#000000","width":4.0,"position":"center"}

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

// Where an outline lies relative to the glyph outline.
enum class StrokePosition : std::uint8_t { Inner, Center, Outer };

// The horizontal alignment of the lines. Every holder requires it: there is
// deliberately no default.
enum class TextAlign : std::uint8_t { Center, Left, Right };

struct TextStroke {
    std::string color;
    double width = 0;  // pixels
    StrokePosition position = StrokePosition::Center;
    friend bool operator==(const TextStroke&, const TextStroke&) = default;
};

struct TextShadow {
    std::string color;
    double offset_x = 0;  // pixels, horizontal displacement
    double offset_y = 0;
    double blur = 0;  // blur radius in pixels
    friend bool operator==(const TextShadow&, const TextShadow&) = default;
};

struct TextBackground {
    std::string color;
    double padding = 0;        // between the text and the box edge, pixels
    double corner_radius = 0;  // rounding of the box corners, pixels
    friend bool operator==(const TextBackground&, const TextBackground&) = default;
};

// A named set of text attributes applied to a whole track. It is only ever
// written through a value tree, so its keys come out sorted; it has no
// equality of its own.
struct TextStyle {
    utils::Uuid id;
    std::string name;
    std::string font_family;
    std::uint32_t font_size = 0;
    std::string font_color;
    bool bold = false;
    bool italic = false;
    TextAlign text_align = TextAlign::Center;
    std::optional<TextStroke> stroke;
    std::optional<TextShadow> shadow;
    std::optional<TextBackground> background;
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// "Inner", "Center", "Outer" / "Center", "Left", "Right".
std::string_view debug_name(StrokePosition position);
std::string_view debug_name(TextAlign align);

// "TextStroke { color: \"#fff\", width: 2.0, position: Center }" and alike.
std::string to_debug_string(const TextStroke& stroke);
std::string to_debug_string(const TextShadow& shadow);
std::string to_debug_string(const TextBackground& background);
std::string to_debug_string(const TextStyle& style);

std::ostream& operator<<(std::ostream& os, StrokePosition position);
std::ostream& operator<<(std::ostream& os, TextAlign align);
std::ostream& operator<<(std::ostream& os, const TextStroke& stroke);
std::ostream& operator<<(std::ostream& os, const TextShadow& shadow);
std::ostream& operator<<(std::ostream& os, const TextBackground& background);
std::ostream& operator<<(std::ostream& os, const TextStyle& style);

}  // namespace tavik::types::clip

template <>
struct tavik::json::Codec<tavik::types::clip::StrokePosition>
    : tavik::json::Enum<tavik::types::clip::StrokePosition, "StrokePosition"> {
    using P = tavik::types::clip::StrokePosition;
    static constexpr auto variants =
        names<P>({{P::Inner, "inner"}, {P::Center, "center"}, {P::Outer, "outer"}});
};

template <>
struct tavik::json::Codec<tavik::types::clip::TextAlign>
    : tavik::json::Enum<tavik::types::clip::TextAlign, "TextAlign"> {
    using A = tavik::types::clip::TextAlign;
    static constexpr auto variants =
        names<A>({{A::Center, "center"}, {A::Left, "left"}, {A::Right, "right"}});
};

// A missing `position` is `center`; a null one is refused like any other
// non-string.
template <>
struct tavik::json::Codec<tavik::types::clip::TextStroke>
    : tavik::json::Record<tavik::types::clip::TextStroke, "TextStroke"> {
    using S = tavik::types::clip::TextStroke;
    static constexpr auto fields = std::tuple{
        field<"color">(&S::color),
        field<"width">(&S::width),
        field<"position">(&S::position).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::clip::TextShadow>
    : tavik::json::Record<tavik::types::clip::TextShadow, "TextShadow"> {
    using S = tavik::types::clip::TextShadow;
    static constexpr auto fields = std::tuple{
        field<"color">(&S::color),
        field<"offset_x">(&S::offset_x),
        field<"offset_y">(&S::offset_y),
        field<"blur">(&S::blur),
    };
};

namespace tavik::types::clip::detail {
// Negative zero too: a square plate is written the same however it was made.
constexpr bool is_zero_radius(const double& radius) { return radius == 0.0; }
}  // namespace tavik::types::clip::detail

template <>
struct tavik::json::Codec<tavik::types::clip::TextBackground>
    : tavik::json::Record<tavik::types::clip::TextBackground, "TextBackground"> {
    using B = tavik::types::clip::TextBackground;
    static constexpr auto fields = std::tuple{
        field<"color">(&B::color),
        field<"padding">(&B::padding),
        field<"corner_radius">(&B::corner_radius)
            .with_default()
            .skip_if(&tavik::types::clip::detail::is_zero_radius),
    };
};

// Absent decorations are written as null, never left out.
template <>
struct tavik::json::Codec<tavik::types::clip::TextStyle>
    : tavik::json::Record<tavik::types::clip::TextStyle, "TextStyle"> {
    using S = tavik::types::clip::TextStyle;
    static constexpr auto fields = std::tuple{
        field<"id">(&S::id),
        field<"name">(&S::name),
        field<"font_family">(&S::font_family),
        field<"font_size">(&S::font_size),
        field<"font_color">(&S::font_color),
        field<"bold">(&S::bold),
        field<"italic">(&S::italic),
        field<"text_align">(&S::text_align),
        field<"stroke">(&S::stroke).with_default(),
        field<"shadow">(&S::shadow).with_default(),
        field<"background">(&S::background).with_default(),
    };
};

// Compiled once, in text.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::TextStroke);
TAVIK_JSON_EXTERN(tavik::types::clip::TextShadow);
TAVIK_JSON_EXTERN(tavik::types::clip::TextBackground);
TAVIK_JSON_EXTERN(tavik::types::clip::TextStyle);
