#pragma once
// How the render reads a media source's colours: the primaries, transfer,
// peak light and range handed to the working-space stage, taken from the
// user's interpretation of the media, else from what probing found. Plain
// Rec.709 needs no conversion and gets none.

#include <optional>

#include "tavik-mlt/timeline/types.hpp"
#include "types/color_pipeline.hpp"
#include "types/media.hpp"

namespace tavik::mlt_engine {

// Every proxy file is written as Rec.709 with the BT.1886 transfer, whatever
// its source was, so a proxy is always read this way.
mlt::timeline::InputColorSpec proxy_input_color();

// The input colour of the media's own file; none when the file is plain
// Rec.709 or nothing is known about it. EXR images without an
// interpretation are linear light. Never fails.
std::optional<mlt::timeline::InputColorSpec> compile_media_input_color(const types::MediaItem& media,
                                                                       types::ToneMapOp tone_map);

}  // namespace tavik::mlt_engine
