#pragma once
// Readers of a `mask` block (of a clip or a colour grade) and of a clip's
// `matte` block. Unknown keys and words never fail: a word outside a field's
// list gives its default.

#include <vector>

#include "taviklang/ast/clip_ops.hpp"
#include "taviklang/ast/mask.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/parser/value_readers.hpp"

namespace taviklang::parser {

BuildResult<ast::MaskNode> parse_mask(const ParseNode& node);
BuildResult<ast::ClipMatte> parse_matte(const ParseNode& node);
// The points of a `[[x, y], [x, y, in_x, in_y, out_x, out_y], …]` value.
ValueResult<std::vector<ast::MaskPathPoint>> parse_mask_path_value(const ParseNode& node);
// One element of a point: a number in pixels or a percentage.
ValueResult<ast::DimensionValue> parse_dim_value(const ParseNode& node);

}  // namespace taviklang::parser
