#include "html_composition/thumbnail.hpp"

#include <utility>

#include "commands/thumbnail_png.hpp"
#include "html_composition/frames.hpp"
#include "preview/text_raster/png.hpp"

namespace tavik::html_composition_frames {

std::optional<std::vector<std::uint8_t>> thumbnail_png(const std::filesystem::path& document, double seconds,
                                                       std::uint32_t width, std::uint32_t height) {
    auto frame = render_placed_result(document, std::nullopt, seconds);
    if (!frame || frame->width == 0 || frame->height == 0) return std::nullopt;
    // The engine paints premultiplied; the PNG holds straight colour. The
    // unpremultiplied pixels come back as RGBA: put them in BGRA order again.
    std::vector<std::uint8_t> straight = preview::text_raster::png::unpremultiply_bgra(frame->pixels);
    for (std::size_t i = 0; i + 3 < straight.size(); i += 4) std::swap(straight[i], straight[i + 2]);
    const commands::thumbnail::BgraView view{straight, frame->width, frame->height, 0};
    auto png = commands::thumbnail::encode_bgra_frame_to_png(view, commands::thumbnail::PngSize{width, height});
    if (!png) return std::nullopt;
    return std::move(*png);
}

}  // namespace tavik::html_composition_frames
