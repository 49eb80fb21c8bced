#include "taviklang/linter/linter.hpp"

#include <unordered_set>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/rules.hpp"

namespace taviklang::linter {
namespace {

// Every later asset whose name an earlier one already has: three alike give two.
void check_duplicate_asset_names(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_set<std::string_view> names;
    for (const ast::AssetBlock& asset : file.assets) {
        if (!names.insert(asset.name).second) {
            out.push_back({std::nullopt, message("Duplicate asset name: {}", {asset.name}), Severity::Error});
        }
    }
}

void check_assets_without_file(const ast::TavikFile& file, Diagnostics& out) {
    for (const ast::AssetBlock& asset : file.assets) {
        if (asset.file.empty()) {
            out.push_back({std::nullopt, message("Asset '{}' has no file path", {asset.name}), Severity::Warning});
        }
    }
}

// Named top-level tracks only; unnamed ones take no part.
void check_duplicate_track_names(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_set<std::string_view> names;
    for (const ast::TrackBlock& track : file.tracks) {
        if (!track.name.empty() && !names.insert(track.name).second) {
            out.push_back({std::nullopt, message("Duplicate track name: '{}'", {track.name}), Severity::Warning});
        }
    }
}

void check_masks_of_top_level_clips(const ast::TavikFile& file, Diagnostics& out) {
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ast::ClipNode& clip) {
        check_mask_list(clip.masks, clip.asset, file.assets, out);
        if (clip.color) check_mask_list(clip.color->masks, clip.asset, file.assets, out);
    });
}

void check_audio_ranges_of_all_tracks(const ast::TavikFile& file, Diagnostics& out) {
    for_each_track_of_all(file, [&](const ast::TrackBlock& track) { check_audio_ranges_in_items(track.items, out); });
}

using Step = void (*)(const ast::TavikFile&, Diagnostics&);

// The order of the findings is this order of the steps.
constexpr Step kSteps[] = {
    check_asset_refs,
    check_preset_refs,
    check_timecodes,
    check_duplicate_asset_names,
    check_assets_without_file,
    check_duplicate_track_names,
    check_asset_type_ops,
    check_clip_overlap,
    check_opacity_range,
    check_reverse_without_trim,
    check_retime_without_speed,
    check_retime_optical_flow_performance,
    check_retime_animated_speed,
    check_percent_without_project,
    check_freeze_range,
    check_loop_count,
    check_transition_align,
    check_transition_feather,
    check_transition_direction,
    check_animated_mixed_units,
    check_caption_styles,
    check_chroma_key,
    check_matte_refs,
    check_stabilize,
    check_ducking_trigger,
    check_multicam_angles,
    check_sequence_circular,
    check_marker,
    check_clip_ids,
    check_link_groups,
    check_shape_color,
    check_text_colors,
    check_caption_metadata,
    check_timeline_coordinates,
    check_effect_order,
    check_masks_of_top_level_clips,
    check_animated_codegen_limits,
    check_audio_ranges_of_all_tracks,
    check_effect_ranges,
    check_spatial_transform,
};
static_assert(std::size(kSteps) == 40);

}  // namespace

std::vector<Diagnostic> lint(const ast::TavikFile& file) {
    std::vector<Diagnostic> found;
    for (const Step step : kSteps) step(file, found);
    return found;
}

}  // namespace taviklang::linter
