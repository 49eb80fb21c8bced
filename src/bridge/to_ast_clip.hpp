#pragma once
// One clip item of a track written as the items of a timeline-language
// `track` block. Media clips, colour mattes, adjustment layers and nested
// sequences give one `clip` block each; text and caption clips are
// to_ast_text.hpp's. Times follow the sequence-rate rule (sequence_rate.hpp);
// a media clip's source range is written at its media's own rate.

#include <span>
#include <vector>

#include "bridge/asset_blocks.hpp"
#include "bridge/bridge_error.hpp"
#include "taviklang/ast/document.hpp"
#include "types/clip/blend.hpp"
#include "types/clip/item.hpp"
#include "types/media.hpp"
#include "types/transition.hpp"

namespace tavik::bridge {

// Fails only for a media clip whose media is not in `media_items`
// ("Unknown asset reference: <media id>").
BridgeResult<std::vector<taviklang::ast::TrackItem>> clip_item_to_ast(const types::clip::ClipItem& item,
                                                                       std::span<const types::MediaItem> media_items,
                                                                       const AssetNames& asset_names);

// The `transition { … }` of a clip; the id is not written.
taviklang::ast::TransitionNode transition_to_ast(const types::Transition& transition);

// None for the modes the language writes as no `blend` line (normal and
// dissolve); the darker and lighter colour modes become darken and lighten.
std::optional<taviklang::ast::BlendMode> blend_to_ast(types::clip::BlendMode mode);

// A static value within 2^-52 of 1 is left out; keyframes are always written.
std::optional<taviklang::ast::AnimatableValue<double>> unless_unit(const types::AnimatableValue<double>& value);

}  // namespace tavik::bridge
