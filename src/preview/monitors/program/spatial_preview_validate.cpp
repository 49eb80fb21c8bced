#include "preview/monitors/program/spatial_preview_validate.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <variant>

#include "mlt_engine/frame/render.hpp"
#include "effect_filters/video_filter_stack.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "preview/descriptor/active_clips.hpp"
#include "types/project.hpp"

namespace tavik::commands::metal_preview::program::spatial_preview {

namespace {

namespace d = preview::descriptor;
using Refusal = std::unexpected<std::string>;

Refusal refuse(std::string reason) { return Refusal(std::move(reason)); }

// A layer's z index is the position of its track.
struct TrackOf {
    std::uint32_t operator()(const std::unique_ptr<d::ActiveTextLayerItem>& l) const { return l->layer.z_order; }
    template <typename L>
    std::uint32_t operator()(const std::unique_ptr<L>& l) const {
        return l->z_index;
    }
};

std::uint32_t track_of(const d::ActiveClipLayer& layer) { return std::visit(TrackOf{}, layer); }

struct FoundClip {
    const types::clip::Clip* clip = nullptr;
    std::uint32_t track = 0;
};

// The first media clip with the id, tracks then items in order; other clip
// kinds never match. Refuses a clip that is not shown at `frame_time`.
std::expected<FoundClip, std::string> find_clip(const types::Sequence& sequence, const utils::Uuid& clip_id,
                                                double frame_time) {
    for (std::size_t t = 0; t < sequence.tracks.size(); ++t) {
        const types::Track& track = sequence.tracks[t];
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr || clip->id != clip_id) continue;
            const bool active = clip->is_enabled && track.is_visible && clip->timeline_in.to_seconds() <= frame_time &&
                                frame_time < clip->timeline_out.to_seconds();
            if (!active) return refuse("selected clip is not active");
            return FoundClip{clip, static_cast<std::uint32_t>(t)};
        }
    }
    return refuse("clip not found");
}

// Only a plain layer moves exactly on the GPU: anything that filters, cuts
// or blends it would show differently once moved.
std::optional<std::string> layer_refusal(const d::ActiveMediaLayer& layer, std::size_t layers_on_track) {
    if (std::ranges::any_of(layer.effects, &types::VideoEffect::enabled)) return "clip has video effects";
    // A transition shows as two layers of one track.
    if (!layer.masks.empty() || layer.transition_kind != 0 || layers_on_track > 1) {
        return "clip has masks or a transition";
    }
    if (mlt_engine::compiler::color_ops_reach_the_render(layer.color_ops)) return "clip has color operations";
    if (std::abs(layer.opacity - 1.0f) > 0.0001f || layer.blend_mode != types::clip::BlendMode::Normal) {
        return "clip is not an opaque normal layer";
    }
    return std::nullopt;
}

preview::gpu::SpatialTransform transform_of(const d::SpatialFloats& s) {
    return {s.rotation, s.scale_x,  s.scale_y,  s.anchor_x,   s.anchor_y,   s.translate_x,
            s.translate_y, s.crop_x, s.crop_y, s.crop_width, s.crop_height};
}

}  // namespace

std::expected<ValidatedDrag, std::string> validate_drag(const types::ProjectState& project,
                                                        const utils::Uuid& sequence_id, const utils::Uuid& clip_id,
                                                        double time_secs, bool proxy_mode, bool prewarm,
                                                        const std::function<DragCounters()>& counters) {
    const auto sequence_it = std::ranges::find(project.sequences, sequence_id, &types::Sequence::id);
    if (sequence_it == project.sequences.end()) return refuse("sequence not found");
    const types::Sequence& sequence = *sequence_it;

    auto grid = mlt_engine::MltFrameGrid::from_sequence(sequence);
    if (!grid) return refuse(grid.error().to_string());
    auto index = mlt_frame::locate_frame_index(time_secs, grid->fps_num, grid->fps_den, grid->frame_count);
    if (!index) return refuse(index.error().to_string());
    // Every later test is made at the start of the frame, not at the time asked.
    const double frame_time = static_cast<double>(*index) * grid->fps_den / grid->fps_num;
    const DragCounters at_capture = counters();

    auto layers = d::find_active_clips(project, sequence_id.to_string(), frame_time);
    if (!layers) return refuse("layer query failed: " + layers.error().to_string());

    auto found = find_clip(sequence, clip_id, frame_time);
    if (!found) return refuse(std::move(found.error()));
    const auto on_track = [&](const d::ActiveClipLayer& l) { return track_of(l) == found->track; };
    const auto layer_it = std::ranges::find_if(*layers, on_track);
    const auto* media_layer =
        layer_it == layers->end() ? nullptr : std::get_if<std::unique_ptr<d::ActiveMediaLayer>>(&*layer_it);
    if (media_layer == nullptr) return refuse("active layer is not media");
    if (auto refusal = layer_refusal(**media_layer, static_cast<std::size_t>(std::ranges::count_if(*layers, on_track)))) {
        return refuse(std::move(*refusal));
    }

    auto plates = spatial_plates::plate_sequences(sequence, *layers, found->track);
    if (!plates) return refuse(std::move(plates.error()));
    if (plates->below || plates->above) return refuse("multi-layer drags are not verified on macOS");

    const auto media_it = std::ranges::find(project.media_items, found->clip->media_ref, &types::MediaItem::id);
    if (media_it == project.media_items.end()) return refuse("clip media not found");
    auto raster_sequence = spatial_baseline::source_raster_sequence(sequence, clip_id, *media_it);
    if (!raster_sequence) return refuse(std::move(raster_sequence.error()));

    ValidatedDrag drag;
    drag.sources.media = *media_it;
    drag.sources.sequence = sequence;
    drag.sources.raster_sequence = std::move(*raster_sequence);
    drag.sources.sequence_id = sequence_id;
    drag.sources.sequence_revision = at_capture.sequence_revision;
    drag.sources.frame_index = *index;
    drag.sources.proxy_mode = proxy_mode;
    drag.sources.prewarm = prewarm;
    drag.transform = transform_of((*media_layer)->spatial);
    drag.sequence_width = sequence.width;
    drag.sequence_height = sequence.height;
    drag.cache_epoch = at_capture.cache_epoch;
    return drag;
}

}  // namespace tavik::commands::metal_preview::program::spatial_preview
