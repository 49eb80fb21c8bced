#include "preview/monitors/source/graphic_frame.hpp"

#include "html_composition/images.hpp"

namespace tavik::commands::metal_preview::source {

std::optional<GraphicFrame> graphic_frame_of(const html_composition_frames::HtmlFrame& raster) {
    const std::size_t size = std::size_t{raster.width} * raster.height * 4;
    if (size == 0 || raster.pixels.size() < size) return std::nullopt;
    GraphicFrame frame{html_composition_frames::over_checkerboard(raster), raster.width, raster.height};
    if (frame.bgra.size() < size) return std::nullopt;
    frame.bgra.resize(size);
    return frame;
}

mlt::timeline::BgraFrame bgra_frame_of(GraphicFrame frame, std::uint32_t index) {
    mlt::timeline::BgraFrame out;
    out.bytes.buffer() = std::move(frame.bgra);
    out.sample_aspect = 1.0;
    out.stride = std::uint64_t{frame.width} * 4;
    out.frame = index;
    out.width = frame.width;
    out.height = frame.height;
    out.display_color_space = mlt::timeline::DisplayColorSpace::Rec709;
    return out;
}

}  // namespace tavik::commands::metal_preview::source
