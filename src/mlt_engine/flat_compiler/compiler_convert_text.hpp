#pragma once
// Where a title's or caption's text box stands: an editor position names the
// box's anchor point, the resolved entry its top-left corner in pixels. The
// box is estimated from the characters alone (no font metrics).

#include <cstdint>
#include <string_view>

#include "taviklang/ast/animation.hpp"
#include "types/animation.hpp"
#include "types/clip/text.hpp"
#include "types/spatial/transform.hpp"

namespace tavik::state::compiler_convert_text {

struct TextBoxInput {
    std::string_view content;
    double font_size = 0;
    std::uint32_t width = 0;  // the sequence frame
    std::uint32_t height = 0;
    types::clip::TextAlign text_align = types::clip::TextAlign::Center;
};

// 1.0 em for wide (CJK, Hangul, full-width, emoji) characters, 0.55 em else.
double character_width_em(char32_t c);

// A static point or keyframes (times and easings kept), in pixels.
taviklang::ast::AnimatableValue<taviklang::ast::Position> convert_text_position_with_anchor(
    const types::AnimatableValue<types::Position>& position, const TextBoxInput& box);

}  // namespace tavik::state::compiler_convert_text
