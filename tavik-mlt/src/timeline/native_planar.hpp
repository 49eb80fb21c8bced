#pragma once
// When a clip or a whole graph can skip compositing: a plain, untouched
// media picture placed without rotation, crop, masks or blending.

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::native_planar {

// Whether the compositor may composite this clip from its planar YUV
// decode.
bool eligible(const ClipSpec& clip, bool output_linear, DisplayColorSpace display,
              bool progressive);

// The media-transcode rule: one untouched media clip covering the whole
// timeline of a progressive Rec. 709 sequence.
bool transcode_graph(const TimelineSpec& spec);

}  // namespace tavik::mlt::timeline::native_planar
