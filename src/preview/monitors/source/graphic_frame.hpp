#pragma once
// One frame of an HTML graphic as the Source monitor shows it: the engine's
// raster over the transparency checkerboard, opaque packed BGRA.

#include <cstdint>
#include <optional>
#include <vector>

#include "html_composition/frames.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::source {

struct GraphicFrame {
    std::vector<std::uint8_t> bgra;  // stride width × 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// None for a raster whose pixels do not fill its size: the monitor would
// read past them.
std::optional<GraphicFrame> graphic_frame_of(const html_composition_frames::HtmlFrame& raster);

// The frame as the render session would hand it: frame number `index`,
// Rec.709, square pixels, packed rows.
mlt::timeline::BgraFrame bgra_frame_of(GraphicFrame frame, std::uint32_t index);

}  // namespace tavik::commands::metal_preview::source
