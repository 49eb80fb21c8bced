#pragma once
// Keyframed and fixed values: easings, keyframe lists of plain numbers, the
// scalar blocks (`opacity { value: 0.5 }`, `rotation { keyframes { … } }`)
// and the export range.
//
//   parse_scalar_block(opacity_block, 1.0)   // Static(1.0) when nothing decides

#include <optional>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/time.hpp"
#include "taviklang/parser/value_readers.hpp"

namespace taviklang::parser {

// Never fails: an unknown text or a bezier without four numbers is Linear.
ast::EasingType parse_easing(const ParseNode& easing);

// One entry of a `keyframes` or `path_keyframes` block: its time, its
// easing (Linear when it names none) and its value node (a `keyframe_value`
// or a `mask_path_value`).
struct KeyframeEntry {
    ast::Duration time;
    ast::EasingType easing;
    std::optional<ParseNode> value;
};
ValueResult<KeyframeEntry> read_keyframe_entry(const ParseNode& entry);

// The entries of a `keyframes` block whose values are plain numbers.
ValueResult<ast::KeyframeTrack<double>> parse_f64_keyframes(const ParseNode& keyframes);
// The same for lengths: a number is pixels, a percentage percent.
ValueResult<ast::KeyframeTrack<ast::DimensionValue>> parse_dimension_keyframes(const ParseNode& keyframes);

// A `volume`, `opacity`, `rotation` or `speed` block: the first `value:` line
// or `keyframes` block decides; `fallback` when neither is present.
ValueResult<ast::AnimatableValue<double>> parse_scalar_block(const ParseNode& block, double fallback);

struct RangeValue {
    std::optional<ast::Duration> in;
    std::optional<ast::Duration> out;
};
ValueResult<RangeValue> parse_range(const ParseNode& range);

}  // namespace taviklang::parser

#include "taviklang/ast/spatial.hpp"

namespace taviklang::parser {

// `crop`, `scale`, `position` and `anchor` blocks: members `x`, `y`,
// `width`, `height` as the record has them; a `keyframes` block decides for
// the crop, scale and position blocks where it stands, for the anchor block
// wherever it stands.
ValueResult<ast::AnimatableValue<ast::CropRect>> parse_crop_animatable(const ParseNode& block);
ValueResult<ast::AnimatableValue<ast::Scale>> parse_scale_animatable(const ParseNode& block);
ValueResult<ast::AnimatableValue<ast::Position>> parse_position_animatable(const ParseNode& block);
ValueResult<ast::AnimatableValue<ast::Position>> parse_anchor_animatable(const ParseNode& block);

}  // namespace taviklang::parser
