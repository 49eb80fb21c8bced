#pragma once
// Text items and the typography they share with caption blocks. No JSON
// form; `TextStyle` and its parts compare field by field (floats by value:
// 0.0 equals -0.0, NaN equals nothing), which tells a cue's own style from
// its block's.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/names.hpp"
#include "taviklang/ast/spatial.hpp"
#include "taviklang/ast/time.hpp"

namespace taviklang::ast {

enum class StrokePosition { Inner, Center, Outer };
enum class TextAlign { Left, Center, Right };
enum class TextMotionEffect { Fade, Slide, Pop, Typewriter, Zoom, Drop, Gather, Pulse, Wave, Spotlight };
enum class TextMotionUnit { Whole, Word, Char };

template <>
struct EnumNames<StrokePosition> {
    static constexpr std::array<std::string_view, 3> json{"Inner", "Center", "Outer"};
    static constexpr std::array<std::string_view, 3> text{"inner", "center", "outer"};
};
template <>
struct EnumNames<TextAlign> {
    static constexpr std::array<std::string_view, 3> json{"Left", "Center", "Right"};
    static constexpr std::array<std::string_view, 3> text{"left", "center", "right"};
};
template <>
struct EnumNames<TextMotionEffect> {
    static constexpr std::array<std::string_view, 10> json{
        "Fade", "Slide", "Pop", "Typewriter", "Zoom", "Drop", "Gather", "Pulse", "Wave", "Spotlight"};
    static constexpr std::array<std::string_view, 10> text{
        "fade", "slide", "pop", "typewriter", "zoom", "drop", "gather", "pulse", "wave", "spotlight"};
};
template <>
struct EnumNames<TextMotionUnit> {
    static constexpr std::array<std::string_view, 3> json{"Whole", "Word", "Char"};
    static constexpr std::array<std::string_view, 3> text{"whole", "word", "char"};
};

struct TextStroke {
    std::optional<std::string> color;
    std::optional<double> width;
    std::optional<StrokePosition> position;
    friend bool operator==(const TextStroke&, const TextStroke&) = default;
};

struct TextShadow {
    std::optional<std::string> color;
    std::optional<double> offset_x;
    std::optional<double> offset_y;
    std::optional<double> blur;
    friend bool operator==(const TextShadow&, const TextShadow&) = default;
};

struct TextBackground {
    std::optional<std::string> color;
    std::optional<double> padding;
    std::optional<double> radius;
    friend bool operator==(const TextBackground&, const TextBackground&) = default;
};

struct TextMotionStep {
    TextMotionEffect effect = TextMotionEffect::Fade;
    TextMotionUnit unit = TextMotionUnit::Whole;
    std::optional<double> duration;
    friend bool operator==(const TextMotionStep&, const TextMotionStep&) = default;
};

struct TextMotion {
    std::optional<TextMotionStep> motion_in;
    std::optional<TextMotionStep> motion_emphasis;
    std::optional<TextMotionStep> motion_out;
    friend bool operator==(const TextMotion&, const TextMotion&) = default;
};

struct TextStyle {
    std::optional<std::string> font;
    std::optional<double> size;
    std::optional<std::string> color;
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<bool> strikeout;
    std::optional<std::uint32_t> font_weight;
    std::optional<double> letter_spacing;
    std::optional<double> line_height;
    std::optional<TextAlign> text_align;
    std::optional<TextStroke> stroke;
    std::vector<TextStroke> extra_strokes;  // order matters
    std::optional<TextShadow> shadow;
    std::optional<TextBackground> background;
    TextMotion motion;
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct TextNode {
    std::string content;
    std::optional<std::string> id;
    std::optional<std::string> name;
    TextStyle style;
    std::optional<double> box_width;
    std::optional<double> box_height;
    std::optional<AnchorPoint> anchor;
    std::optional<AnimatableValue<Position>> position;
    std::optional<AnimatableValue<double>> opacity;
    std::optional<AnimatableValue<Scale>> scale;
    std::optional<AnimatableValue<double>> rotation;
    std::optional<ResponsivePin> pin;
    std::optional<Duration> in;
    std::optional<Duration> out;
    std::optional<Span> span;  // set by the reader, never printed
    friend bool operator==(const TextNode&, const TextNode&) = default;
};

}  // namespace taviklang::ast
