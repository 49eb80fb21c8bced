#pragma once
// The extra layers of a title, drawn in list order before the title's own
// text: blocks of text with their own font and styling, and filled shapes.
// Plain values; layers are addressed from outside only by their id.
//
//   TitleLayer layer = ShapeLayer{.id = id, .name = "Plate", .shape_type = ShapeType::Ellipse, …};
//   json::to_text(layer);   // {"layer_type":"shape","id":…,"name":"Plate",…}

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/animation.hpp"
#include "types/clip/text.hpp"
#include "types/spatial/transform.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

enum class ShapeType : std::uint8_t { Rectangle, Ellipse };

// A filled shape with a plain (not animatable) size and no scale.
struct ShapeLayer {
    utils::Uuid id;
    std::string name;
    ShapeType shape_type = ShapeType::Rectangle;
    std::optional<std::string> fill_color;  // hex colour text, kept as given
    std::optional<TextStroke> stroke;
    AnimatableValue<Position> position;
    double width = 0;
    double height = 0;
    AnimatableValue<double> opacity;
    AnimatableValue<double> rotation;
    friend bool operator==(const ShapeLayer&, const ShapeLayer&) = default;
};

// A block of text whose size follows from the text, with a scale and an
// optional fixed box.
struct TextLayer {
    utils::Uuid id;
    std::string name;
    std::string content;
    std::string font_family;
    std::uint32_t font_size = 0;
    std::string font_color;
    bool bold = false;
    bool italic = false;
    TextAlign text_align = TextAlign::Center;
    AnimatableValue<Position> position;
    AnimatableValue<double> opacity;
    AnimatableValue<Scale> scale;
    AnimatableValue<double> rotation;
    std::optional<TextStroke> stroke;
    std::optional<TextShadow> shadow;
    std::optional<TextBackground> background;
    std::optional<double> box_width;
    std::optional<double> box_height;
    friend bool operator==(const TextLayer&, const TextLayer&) = default;
};

// Tagged by `layer_type`: "text" or "shape". Inside a tagged record (a clip
// item, an edit command) the tag may also be given as 0 or 1.
using TitleLayer = std::variant<TextLayer, ShapeLayer>;

// Copies `source` into `target` reusing target's elements and storage: the
// target is cut to the source's length, its remaining elements assigned in
// order, and the rest of the source appended.
void clone_into(const std::vector<TitleLayer>& source, std::vector<TitleLayer>& target);

// "Rectangle" / "Ellipse".
std::string_view debug_name(ShapeType type);
std::string to_debug_string(const TextLayer& layer);
std::string to_debug_string(const ShapeLayer& layer);
// "Text(TextLayer { … })" / "Shape(ShapeLayer { … })"
std::string to_debug_string(const TitleLayer& layer);

std::ostream& operator<<(std::ostream& os, ShapeType type);
std::ostream& operator<<(std::ostream& os, const TextLayer& layer);
std::ostream& operator<<(std::ostream& os, const ShapeLayer& layer);
std::ostream& operator<<(std::ostream& os, const TitleLayer& layer);

}  // namespace tavik::types::clip

template <>
struct tavik::json::Codec<tavik::types::clip::ShapeType>
    : tavik::json::Enum<tavik::types::clip::ShapeType, "ShapeType"> {
    using S = tavik::types::clip::ShapeType;
    static constexpr auto variants =
        names<S>({{S::Rectangle, "rectangle"}, {S::Ellipse, "ellipse"}});
};

// Absent `fill_color` and `stroke` are written as null.
template <>
struct tavik::json::Codec<tavik::types::clip::ShapeLayer>
    : tavik::json::Record<tavik::types::clip::ShapeLayer, "ShapeLayer"> {
    using L = tavik::types::clip::ShapeLayer;
    static constexpr auto fields = std::tuple{
        field<"id">(&L::id),
        field<"name">(&L::name),
        field<"shape_type">(&L::shape_type),
        field<"fill_color">(&L::fill_color).with_default(),
        field<"stroke">(&L::stroke).with_default(),
        field<"position">(&L::position),
        field<"width">(&L::width),
        field<"height">(&L::height),
        field<"opacity">(&L::opacity),
        field<"rotation">(&L::rotation),
    };
};

// Absent decorations are written as null; an absent box side is left out.
template <>
struct tavik::json::Codec<tavik::types::clip::TextLayer>
    : tavik::json::Record<tavik::types::clip::TextLayer, "TextLayer"> {
    using L = tavik::types::clip::TextLayer;
    static constexpr auto fields = std::tuple{
        field<"id">(&L::id),
        field<"name">(&L::name),
        field<"content">(&L::content),
        field<"font_family">(&L::font_family),
        field<"font_size">(&L::font_size),
        field<"font_color">(&L::font_color),
        field<"bold">(&L::bold),
        field<"italic">(&L::italic),
        field<"text_align">(&L::text_align),
        field<"position">(&L::position),
        field<"opacity">(&L::opacity),
        field<"scale">(&L::scale),
        field<"rotation">(&L::rotation),
        field<"stroke">(&L::stroke).with_default(),
        field<"shadow">(&L::shadow).with_default(),
        field<"background">(&L::background).with_default(),
        field<"box_width">(&L::box_width).with_default().skip_if_absent(),
        field<"box_height">(&L::box_height).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::types::clip::TitleLayer>
    : tavik::json::TaggedEnum<tavik::types::clip::TitleLayer, "TitleLayer", "layer_type"> {
    static constexpr auto tags = std::array<std::string_view, 2>{"text", "shape"};
};

// Compiled once, in title_layer.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::ShapeLayer);
TAVIK_JSON_EXTERN(tavik::types::clip::TextLayer);
TAVIK_JSON_EXTERN(tavik::types::clip::TitleLayer);
