#pragma once
// Which layers show in one sequence at one timeline time, in order (tracks
// in sequence order, then the active caption document's cues), with every
// animated property sampled there: what the program monitor's live colour
// and spatial previews draw.
//
//   auto layers = find_active_clips(project, "7c1e…", 12.5);
//   if (!layers) log(layers.error().to_string());   // "sequence … not found"
//
// The drawable text and shape layers are the title and caption layers of
// clip_layers.hpp; the result adds media, adjustment and solid layers in the
// tag order Media, Text, Shape, Adjustment, Solid.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "preview/descriptor/active_layer.hpp"
#include "preview/descriptor/spatial_floats.hpp"
#include "types/clip/blend.hpp"
#include "types/mask.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/video_effect.hpp"

namespace tavik::types {
struct ProjectState;
struct MediaItem;
}  // namespace tavik::types

namespace tavik::types::clip {
struct Clip;
}

namespace tavik::preview::descriptor {

struct ActiveMediaLayer {
    types::ColorOps color_ops;  // resolved at the clip time
    std::string media_path;
    std::vector<types::VideoEffect> effects;
    std::vector<types::Mask> masks;
    std::uint32_t transition_kind = 0;  // both 0 except on a transition's incoming clip
    float transition_progress = 0;
    double source_time_secs = 0;
    float opacity = 1;
    SpatialFloats spatial;
    std::uint32_t z_index = 0;
    bool has_effects = false;
    types::clip::BlendMode blend_mode = types::clip::BlendMode::Normal;
    friend bool operator==(const ActiveMediaLayer&, const ActiveMediaLayer&) = default;
};

struct ActiveAdjustmentLayer {
    types::ColorOps color_ops;
    std::vector<types::VideoEffect> effects;
    float opacity = 1;
    std::uint32_t z_index = 0;
    types::clip::BlendMode blend_mode = types::clip::BlendMode::Normal;
    friend bool operator==(const ActiveAdjustmentLayer&, const ActiveAdjustmentLayer&) = default;
};

struct ActiveSolidLayer {
    float opacity = 1;
    std::uint32_t z_index = 0;
    float color[4] = {0, 0, 0, 1};  // RGBA 0..1
    SpatialFloats spatial;
    types::clip::BlendMode blend_mode = types::clip::BlendMode::Normal;
    friend bool operator==(const ActiveSolidLayer&, const ActiveSolidLayer&) = default;
};

// Every payload owned through a pointer, so the list stays small to move.
using ActiveClipLayer = std::variant<std::unique_ptr<ActiveMediaLayer>, std::unique_ptr<ActiveTextLayerItem>,
                                     std::unique_ptr<ActiveShapeLayer>, std::unique_ptr<ActiveAdjustmentLayer>,
                                     std::unique_ptr<ActiveSolidLayer>>;

struct QueryError {
    enum class Kind { InvalidSequenceId, SequenceNotFound };
    Kind kind = Kind::SequenceNotFound;
    std::string detail;  // the parser's message, or the id text unchanged
    // "invalid sequence id: {}" / "sequence {} not found"
    std::string to_string() const;
    friend bool operator==(const QueryError&, const QueryError&) = default;
};

std::expected<std::vector<ActiveClipLayer>, QueryError> find_active_clips(const types::ProjectState& project,
                                                                          std::string_view sequence_id, double t);

// The media layer of a clip, sampled at `clip_time`, showing the source at
// `source_offset`, its opacity scaled by `opacity_factor`; nothing without
// its media item.
std::optional<ActiveMediaLayer> build_media_layer_at(std::span<const types::MediaItem> media_items,
                                                     std::uint32_t width, std::uint32_t height,
                                                     const types::clip::Clip& clip, std::uint32_t z_index,
                                                     double source_offset, double clip_time, double opacity_factor);

}  // namespace tavik::preview::descriptor
