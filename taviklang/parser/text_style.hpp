#pragma once
// The look of a text: the key tables of the two flavours (a text item's
// `size`/`color` and nested stroke, shadow and background blocks; a
// caption's `font_size`/`font_color` and flat `outline_*`, `shadow_*`,
// `bg_*` keys) over the keys both share, and the three style blocks of a
// text item. Unknown keys and words never fail; a number that does not read
// does.

#include <optional>
#include <string_view>

#include "taviklang/ast/spatial.hpp"
#include "taviklang/ast/text.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/parser/value_readers.hpp"

namespace taviklang::parser {

// Each sets what its key names and answers whether the key was its own.
ValueResult<bool> shared_property(ast::TextStyle& style, std::string_view key, const ParseNode& value);
ValueResult<bool> title_property(ast::TextStyle& style, std::string_view key, const ParseNode& value);
ValueResult<bool> caption_property(ast::TextStyle& style, std::string_view key, const ParseNode& value);

// `[effect, unit, duration]`, or one word; nothing for an unknown effect.
std::optional<ast::TextMotionStep> motion_step(const ParseNode& value);
// inner, outer, anything else center; in any letter case.
ast::StrokePosition stroke_position_word(std::string_view text);

BuildResult<ast::TextStroke> parse_text_stroke(const ParseNode& block);
BuildResult<ast::TextShadow> parse_text_shadow(const ParseNode& block);
BuildResult<ast::TextBackground> parse_text_background(const ParseNode& block);
// A shape's `shadow { }`: the same keys as a text's.
BuildResult<ast::ShapeShadow> parse_shape_shadow(const ParseNode& block);

}  // namespace taviklang::parser
