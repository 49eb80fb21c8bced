// Eligibility of the exact decode path: the steps that decide whether a
// Program frame is one media file's picture, shown through the layer's
// transform and GPU effects only.

#include "preview/monitors/program/scrub_fast.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "proxy/proxy_substitution.hpp"
#include "html_composition/layout.hpp"
#include "preview/descriptor/transition_time.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "types/video_effect.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {

namespace {

using tavik::preview::descriptor::DescriptorLayer;
using tavik::preview::descriptor::MediaLayerSpec;

// The display colour spaces the Program view can be set to for a decoded
// frame; other sequence displays need the render graph's transform.
std::optional<tavik::preview::DisplayColorSpace> display_space_of(std::string_view display) {
    if (display == "rec709") return tavik::preview::DisplayColorSpace::Rec709;
    if (display == "srgb") return tavik::preview::DisplayColorSpace::Srgb;
    if (display == "display-p3") return tavik::preview::DisplayColorSpace::DisplayP3;
    return std::nullopt;
}

bool is_overlay_media(const DescriptorLayer& layer, const std::set<utils::Uuid>& overlays) {
    const auto* media = std::get_if<MediaLayerSpec>(&layer);
    return media != nullptr && overlays.contains(media->clip_id);
}

// The one layer the exact path would show: the first layer that is not an
// overlay graphic, with nothing but overlay graphics after it.
const DescriptorLayer* sole_candidate(std::span<const DescriptorLayer> layers,
                                      const std::set<utils::Uuid>& overlays) {
    auto it = std::find_if(layers.begin(), layers.end(),
                           [&](const DescriptorLayer& layer) { return !is_overlay_media(layer, overlays); });
    if (it == layers.end()) return nullptr;
    const bool rest_overlays =
        std::all_of(it + 1, layers.end(), [&](const DescriptorLayer& layer) { return is_overlay_media(layer, overlays); });
    return rest_overlays ? &*it : nullptr;
}

// A layer whose picture is the decoded frame with a transform on top:
// anything that composites or reshapes the pixels needs the graph.
bool plain_media_layer(const MediaLayerSpec& layer) {
    return !layer.color_ops_render && layer.masks.empty() && layer.opacity_q == 10000 &&
           layer.blend_mode == types::clip::BlendMode{} && !layer.freeze_frame && !layer.transition_mask;
}

}  // namespace

bool valid_rate(double rate) { return std::isfinite(rate) && rate > 0; }

std::optional<DecodeRequest> decode_request(const ScrubInputView& input, bool proxy_mode) {
    if (input.caption_count != 0) return std::nullopt;
    const auto sequence = std::find_if(input.sequences.begin(), input.sequences.end(),
                                       [&](const types::Sequence& s) { return s.id == input.sequence_id; });
    if (sequence == input.sequences.end()) return std::nullopt;
    const std::set<utils::Uuid> overlays = html_composition_layout::overlay_graphic_clips(*sequence, input.media_items);

    if (input.layers.empty()) return std::nullopt;
    const DescriptorLayer* candidate = sole_candidate(input.layers, overlays);
    if (candidate == nullptr) return std::nullopt;
    if (tavik::preview::descriptor::time_in_transition_window(*sequence, input.time)) return std::nullopt;
    const std::optional<tavik::preview::DisplayColorSpace> space = display_space_of(sequence->color.display.text());
    if (!space) return std::nullopt;

    const auto* layer = std::get_if<MediaLayerSpec>(candidate);
    if (layer == nullptr || !plain_media_layer(*layer)) return std::nullopt;

    DecodeRequest request;
    const bool any_enabled = std::any_of(layer->effects.begin(), layer->effects.end(),
                                         [](const types::VideoEffect& effect) { return effect.enabled; });
    if (any_enabled) {
        std::optional<tavik::preview::GpuEffectStack> stack = tavik::preview::GpuEffectStack::from_effects(layer->effects);
        if (!stack) return std::nullopt;
        request.has_effect_stack = 1;
        request.effect_stack = *stack;
    }

    const auto item = std::find_if(input.media_items.begin(), input.media_items.end(),
                                   [&](const types::MediaItem& m) { return m.id == layer->media_ref; });
    if (item == input.media_items.end()) return std::nullopt;
    types::MediaItem media = *item;
    commands::preview::substitute_proxy_media(media, proxy_mode);

    const double source_time = layer->source_time.to_seconds();
    if (!std::isfinite(source_time)) return std::nullopt;

    // The path stays the file's own bytes: a lossy conversion of a name that
    // is not UTF-8 would name a file that does not exist.
    request.path = media.file_path;
    request.decode_time = source_time;
    request.source_time = source_time;
    request.frame_rate = media.media_info.fps;
    request.spatial = tavik::preview::gpu::spatial_transform_from_wire(layer->spatial);
    request.display_color_space = *space;
    return request;
}

}  // namespace tavik::commands::metal_preview::program::scrub_fast
