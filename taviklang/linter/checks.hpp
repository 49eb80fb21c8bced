#pragma once
// Every check of the linter, by family. Each reads the file (or the part of
// it named) and appends its findings, in document order, to `out`; `lint`
// (linter.hpp) calls them in its fixed order.

#include <string_view>
#include <vector>

#include "taviklang/ast/document.hpp"
#include "taviklang/linter/diagnostic.hpp"

namespace taviklang::linter {

using Diagnostics = std::vector<Diagnostic>;

// timing
void check_timecodes(const ast::TavikFile& file, Diagnostics& out);
void check_loop_count(const ast::TavikFile& file, Diagnostics& out);
void check_clip_overlap(const ast::TavikFile& file, Diagnostics& out);
void check_freeze_range(const ast::TavikFile& file, Diagnostics& out);

// refs
void check_asset_refs(const ast::TavikFile& file, Diagnostics& out);
void check_matte_refs(const ast::TavikFile& file, Diagnostics& out);
void check_preset_refs(const ast::TavikFile& file, Diagnostics& out);
void check_ducking_trigger(const ast::TavikFile& file, Diagnostics& out);

// effects
void check_mask_list(const std::vector<ast::MaskNode>& masks, std::string_view clip_asset,
                     const std::vector<ast::AssetBlock>& assets, Diagnostics& out);
void check_stabilize(const ast::TavikFile& file, Diagnostics& out);
void check_effect_order(const ast::TavikFile& file, Diagnostics& out);
void check_timeline_coordinates(const ast::TavikFile& file, Diagnostics& out);
void check_animated_codegen_limits(const ast::TavikFile& file, Diagnostics& out);

// ranges: values
void check_effect_ranges(const ast::TavikFile& file, Diagnostics& out);
void check_opacity_range(const ast::TavikFile& file, Diagnostics& out);
void check_transition_align(const ast::TavikFile& file, Diagnostics& out);
void check_transition_feather(const ast::TavikFile& file, Diagnostics& out);
void check_transition_direction(const ast::TavikFile& file, Diagnostics& out);
void check_reverse_without_trim(const ast::TavikFile& file, Diagnostics& out);
void check_retime_without_speed(const ast::TavikFile& file, Diagnostics& out);
void check_retime_animated_speed(const ast::TavikFile& file, Diagnostics& out);
void check_retime_optical_flow_performance(const ast::TavikFile& file, Diagnostics& out);
void check_audio_ranges_in_items(const std::vector<ast::TrackItem>& items, Diagnostics& out);
// ranges: units
void check_percent_without_project(const ast::TavikFile& file, Diagnostics& out);
void check_spatial_transform(const ast::TavikFile& file, Diagnostics& out);
void check_animated_mixed_units(const ast::TavikFile& file, Diagnostics& out);

// structures
void check_marker(const ast::TavikFile& file, Diagnostics& out);
void check_clip_ids(const ast::TavikFile& file, Diagnostics& out);
void check_link_groups(const ast::TavikFile& file, Diagnostics& out);
void check_multicam_angles(const ast::TavikFile& file, Diagnostics& out);
void check_caption_metadata(const ast::TavikFile& file, Diagnostics& out);
void check_sequence_circular(const ast::TavikFile& file, Diagnostics& out);

// types
void check_asset_type_ops(const ast::TavikFile& file, Diagnostics& out);

// styles
bool is_named_color(std::string_view text);
void check_chroma_key(const ast::TavikFile& file, Diagnostics& out);
void check_shape_color(const ast::TavikFile& file, Diagnostics& out);
void check_text_colors(const ast::TavikFile& file, Diagnostics& out);
void check_caption_styles(const ast::TavikFile& file, Diagnostics& out);

}  // namespace taviklang::linter
