// Layers rendered on the live graph of a whole sequence while the user drags
// a clip: plates below and above the dragged layer and the layer alone, by
// hiding tracks, clearing the background and retargeting transforms, always
// restoring the graph afterwards.

#include <algorithm>
#include <cmath>

#include "tavik-mlt/timeline/graph.hpp"

namespace tavik::mlt::timeline {

namespace {

constexpr const char* kTransparent = "0x00000000";

std::expected<BgraFrame, MltError> plate(CompiledTimeline& timeline, std::uint32_t frame) {
    return timeline.render_bgra_frame(frame);
}

}  // namespace

std::expected<void, MltError> CompiledTimeline::show_tracks(const std::vector<TrackSpec>& tracks,
                                                            const std::vector<bool>& visible) {
    Graph& graph = *graph_;
    const MltApi& api = graph.api();
    const std::size_t count =
        std::min({tracks.size(), visible.size(), graph.playlists.size() - 1});
    for (std::size_t i = 0; i < count; ++i) {
        const int kind = tracks[i].kind == TrackKind::VideoOnly   ? 2
                         : tracks[i].kind == TrackKind::AudioOnly ? 1
                                                                  : 0;
        const int hide = (visible[i] ? 0 : 1) | kind;
        MltProperties properties = api.mlt_producer_properties(api.mlt_playlist_producer(graph.playlists[i + 1]));
        if (const int code = api.mlt_properties_set_int(properties, "hide", hide); code != 0) {
            return operation_failed("properties_set_int", code);
        }
    }
    return {};
}

std::expected<SplitPlates, MltError> CompiledTimeline::render_split_plates(
    const TimelineSpec& compiled, std::uint32_t frame,
    const std::optional<split_plates::TrackMask>& below,
    const std::optional<split_plates::TrackMask>& above) {
    Graph& graph = *graph_;
    const std::size_t tracks = graph.track_count;
    if (compiled.tracks.size() != tracks || (below && below->size() != tracks) ||
        (above && above->size() != tracks)) {
        return invalid_timeline("plate track masks do not match the compiled graph");
    }
    if (graph.producers.empty()) return invalid_timeline("graph has no background producer");
    const MltApi& api = graph.api();
    MltProperties background = api.mlt_producer_properties(graph.producers.front());
    const char* colour = api.mlt_properties_get(background, "resource");
    if (colour == nullptr) return invalid_timeline("background producer has no colour");
    const std::string kept_colour = colour;

    SplitPlates plates;
    std::optional<MltError> failure;
    if (below) {
        auto shown = show_tracks(compiled.tracks, *below);
        if (shown) {
            auto rendered = plate(*this, frame);
            if (rendered) {
                plates.below = std::move(*rendered);
            } else {
                failure = std::move(rendered).error();
            }
        } else {
            failure = std::move(shown).error();
        }
    }
    if (above && !failure) {
        auto shown = show_tracks(compiled.tracks, *above);
        if (shown) shown = set_property(api, background, "resource", kTransparent);
        if (shown) {
            auto rendered = plate(*this, frame);
            if (rendered) {
                plates.above = std::move(*rendered);
            } else {
                failure = std::move(rendered).error();
            }
        } else {
            failure = std::move(shown).error();
        }
    }
    auto restored = show_tracks(compiled.tracks, std::vector<bool>(tracks, true));
    if (auto s = set_property(api, background, "resource", kept_colour); restored && !s) restored = std::move(s);
    if (failure) return std::unexpected(std::move(*failure));
    if (!restored) return std::unexpected(std::move(restored).error());
    return plates;
}

std::expected<std::optional<BgraFrame>, MltError> CompiledTimeline::render_isolated(
    const TimelineSpec& compiled, const TimelineSpec& layer, std::uint32_t frame) {
    Graph& graph = *graph_;
    auto isolated = split_plates::isolated_in(compiled, layer, frame, graph.width, graph.height);
    if (!isolated || compiled.tracks.size() != graph.track_count) return std::optional<BgraFrame>{};
    const auto& [isolated_spec, mask] = *isolated;
    auto retargeted = retarget_transforms(compiled, isolated_spec);
    if (!retargeted) return std::unexpected(std::move(retargeted).error());
    if (!*retargeted) return std::optional<BgraFrame>{};

    // A layer wider than the sequence that is scaled up renders at its own
    // size, so the enlarged picture keeps its detail.
    bool scaled_up = false;
    for (std::size_t t = 0; t < mask.size(); ++t) {
        if (!mask[t]) continue;
        for (const ClipSpec& clip : compiled.tracks[t].clips) {
            if (clip.transform &&
                (std::fabs(clip.transform->scale_x) > 1 || std::fabs(clip.transform->scale_y) > 1)) {
                scaled_up = true;
            }
        }
    }
    const bool layer_size = layer.profile.width > compiled.profile.width && scaled_up;
    const auto clamp = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 2147483647U)); };

    std::expected<std::optional<BgraFrame>, MltError> result = std::optional<BgraFrame>{};
    if (auto shown = show_tracks(isolated_spec.tracks, mask); !shown) {
        result = std::unexpected(std::move(shown).error());
    } else {
        auto rendered = layer_size ? render_bgra_frame_at_size(frame, clamp(layer.profile.width),
                                                               clamp(layer.profile.height))
                                   : render_bgra_frame(frame);
        if (rendered) {
            result = std::optional<BgraFrame>(std::move(*rendered));
        } else {
            result = std::unexpected(std::move(rendered).error());
        }
    }
    auto restored = show_tracks(compiled.tracks, std::vector<bool>(compiled.tracks.size(), true));
    if (restored) {
        auto back = retarget_transforms(isolated_spec, compiled);
        if (!back) {
            restored = std::unexpected(std::move(back).error());
        } else if (!*back) {
            restored = invalid_timeline("isolated transforms could not be written back");
        }
    }
    if (!result) return result;
    if (!restored) return std::unexpected(std::move(restored).error());
    return result;
}

}  // namespace tavik::mlt::timeline
