// Names that point at nothing: assets, fonts, matte sources, presets and
// ducking triggers.
#include <unordered_set>

#include "taviklang/linter/checks.hpp"
#include "taviklang/linter/rules.hpp"

namespace taviklang::linter {
namespace {

std::unordered_set<std::string_view> asset_names(const ast::TavikFile& file) {
    std::unordered_set<std::string_view> names;
    for (const ast::AssetBlock& asset : file.assets) names.insert(asset.name);
    return names;
}

}  // namespace

void check_asset_refs(const ast::TavikFile& file, Diagnostics& out) {
    const auto assets = asset_names(file);
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ast::ClipNode& clip) {
        if (!assets.contains(clip.asset)) {
            out.push_back({std::nullopt, message("Undefined asset reference: @{}", {clip.asset}), Severity::Error});
        }
    });
    for (const ast::CaptionBlock& caption : file.captions) {
        if (caption.style.font && !assets.contains(*caption.style.font)) {
            out.push_back({std::nullopt, message("Undefined font asset reference: @{}", {*caption.style.font}),
                           Severity::Error});
        }
    }
}

void check_matte_refs(const ast::TavikFile& file, Diagnostics& out) {
    const auto assets = asset_names(file);
    for_each_top_level_clip(file, [&](const ast::TrackBlock&, const ast::ClipNode& clip) {
        if (clip.matte && !assets.contains(clip.matte->source)) {
            out.push_back({std::nullopt,
                           message("Clip @{}: matte source @{} is not a defined asset", {clip.asset, clip.matte->source}),
                           Severity::Error});
        }
    });
}

void check_preset_refs(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_set<std::string_view> presets;
    for (const ast::PresetBlock& preset : file.presets) presets.insert(preset.name);
    for_each_clip_of_all(file, [&](const ast::TrackBlock&, const ast::ClipNode& clip) {
        for (const std::string& name : clip.apply) {
            if (!presets.contains(name)) {
                out.push_back({std::nullopt, message("Clip @{}: preset @{} is not defined", {clip.asset, name}),
                               Severity::Error});
            }
        }
    });
}

// Only top-level tracks are triggers or triggered; a track may duck under
// itself.
void check_ducking_trigger(const ast::TavikFile& file, Diagnostics& out) {
    std::unordered_set<std::string_view> names;
    for (const ast::TrackBlock& track : file.tracks) {
        if (!track.name.empty()) names.insert(track.name);
    }
    for (const ast::TrackBlock& track : file.tracks) {
        if (track.ducking && !names.contains(track.ducking->trigger)) {
            out.push_back({std::nullopt,
                           message("Track '{}': ducking trigger @{} does not reference a defined track",
                                   {track_label(track), track.ducking->trigger}),
                           Severity::Error});
        }
    }
}

}  // namespace taviklang::linter
