#pragma once
// The two enumerations a caption style holds, with the ASS numbers the
// script readers and writers convert them to.

#include <cstdint>
#include <optional>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::types::caption {

// The keypad anchor of a caption box, declared in keypad order bottom row
// first, so the ASS numpad value is the declaration index plus one.
enum class AssAlignment : std::uint8_t {
    BottomLeft,
    BottomCenter,
    BottomRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    TopLeft,
    TopCenter,
    TopRight,
};

enum class BorderStyle : std::uint8_t { OutlineDropShadow, OpaqueBox };

// 1 to 9.
constexpr int ass_number(AssAlignment alignment) { return static_cast<int>(alignment) + 1; }
// 1 to 9 map to an alignment; anything else is none (the reader falls back).
std::optional<AssAlignment> alignment_from_ass_number(long long number);
// The legacy `\a` numbering, where 4 and 8 name no alignment.
std::optional<AssAlignment> alignment_from_legacy_number(long long number);

// 1 for outline and drop shadow, 3 for the opaque box (there is no 2).
constexpr int ass_number(BorderStyle style) { return style == BorderStyle::OpaqueBox ? 3 : 1; }
// Only the single digit 3, once trimmed, is the box: every other text
// (1, 4, 03, 3.0, empty) is the outline style.
BorderStyle border_style_from_ass_field(std::string_view field);

std::string_view debug_name(AssAlignment alignment);
std::string_view debug_name(BorderStyle style);

}  // namespace tavik::types::caption

template <>
struct tavik::json::Codec<tavik::types::caption::AssAlignment>
    : tavik::json::Enum<tavik::types::caption::AssAlignment, "AssAlignment"> {
    using A = tavik::types::caption::AssAlignment;
    static constexpr auto variants = names<A>({
        {A::BottomLeft, "bottom_left"},
        {A::BottomCenter, "bottom_center"},
        {A::BottomRight, "bottom_right"},
        {A::MiddleLeft, "middle_left"},
        {A::MiddleCenter, "middle_center"},
        {A::MiddleRight, "middle_right"},
        {A::TopLeft, "top_left"},
        {A::TopCenter, "top_center"},
        {A::TopRight, "top_right"},
    });
};

template <>
struct tavik::json::Codec<tavik::types::caption::BorderStyle>
    : tavik::json::Enum<tavik::types::caption::BorderStyle, "BorderStyle"> {
    using B = tavik::types::caption::BorderStyle;
    static constexpr auto variants =
        names<B>({{B::OutlineDropShadow, "outline_drop_shadow"}, {B::OpaqueBox, "opaque_box"}});
};
