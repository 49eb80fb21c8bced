#pragma once
// The drawable layers of a title or a caption at one clip time for a canvas
// size: the title's extra layers in list order, then its own text; a
// caption's single text layer, marked as a caption. Animated properties are
// sampled at the clip time; positions become offsets from the frame centre
// in fractions of the canvas.
//
//   auto layers = title_clip_to_raw_active_layers_at(clip, 1920, 1080, 0, 1.5);

#include <cstdint>
#include <vector>

#include "preview/descriptor/active_layer.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::preview::descriptor {

// `time_origin` is subtracted from `clip_time`; pins are not applied.
std::vector<ActiveLayer> title_clip_to_raw_active_layers_at(const types::clip::TextClip& clip, std::uint32_t width,
                                                            std::uint32_t height, double time_origin,
                                                            double clip_time);

ActiveLayer caption_clip_to_active_layer_at_dimensions(const types::clip::CaptionClip& clip, std::uint32_t width,
                                                       std::uint32_t height, double time_origin, double clip_time);

}  // namespace tavik::preview::descriptor
