#pragma once
// The colour grade reader: a `color { … }` block of a clip, preset,
// sequence or multicam angle. Values are kept as written: no defaults, no
// clamping, no sorting; absent stays distinct from zero.

#include "taviklang/ast/colour.hpp"
#include "taviklang/parser/parse.hpp"

namespace taviklang::parser {

BuildResult<ast::ColorOps> parse_color_ops(const ParseNode& node);

// rec709, rec2020, srgb/sRGB, linear, log_to_rec709, rec709_to_log (and the
// capitalised Rec709, Rec2020, Linear); any other word is Rec709.
ast::ColorSpace parse_color_space_value(std::string_view text);

}  // namespace taviklang::parser
