#pragma once
// The drawable layers of a title or a caption at one clip time for a canvas
// size: the title's extra layers in list order, then its own text; a
// caption's single text layer, marked as a caption. Animated properties are
// sampled at the clip time and pass through the quantised spatial wire, so
// the floats a layer carries are the ones a frame descriptor would decode.
//
//   auto layers = build_title_layers(sequence, clip, z, t);           // pins applied
//   auto raw = title_clip_to_raw_active_layers_at(clip, 1920, 1080, z, 1.5);

#include <cstdint>
#include <vector>

#include "preview/descriptor/active_layer.hpp"
#include "preview/descriptor/spatial_floats.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::types {
struct Sequence;
}

namespace tavik::preview::descriptor {

// The layers of `clip` at timeline time `t` on the sequence's canvas, with
// the clip's responsive pins applied; empty unless timeline_in <= t <
// timeline_out.
std::vector<ActiveLayer> build_title_layers(const types::Sequence& sequence, const types::clip::TextClip& clip,
                                            std::uint32_t z, double t);

// The same layers at `clip_time` seconds into the clip, before pins.
std::vector<ActiveLayer> title_clip_to_raw_active_layers_at(const types::clip::TextClip& clip, std::uint32_t width,
                                                            std::uint32_t height, std::uint32_t z, double clip_time);

// The caption's one text layer at `clip_time` seconds into the clip; the
// caller decides whether the clip is active.
ActiveTextLayerItem caption_clip_to_active_layer_at_dimensions(const types::clip::CaptionClip& clip,
                                                               std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t z, double clip_time);

// Spatial groups: a text clip and a title text layer carry position, scale
// and rotation; a title shape layer position and rotation only. Anchor and
// crop are neutral.
SpatialFloats build_text_spatial(const types::clip::TextClip& clip, std::uint32_t width, std::uint32_t height,
                                 double clip_time);
SpatialFloats build_title_text_spatial(const types::clip::TextLayer& layer, std::uint32_t width,
                                       std::uint32_t height, double clip_time);
SpatialFloats build_title_shape_spatial(const types::clip::ShapeLayer& layer, std::uint32_t width,
                                        std::uint32_t height, double clip_time);

}  // namespace tavik::preview::descriptor
