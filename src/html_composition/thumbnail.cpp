#include "html_composition/thumbnail.hpp"

#include <utility>

#include "commands/thumbnail_png.hpp"
#include "commands/thumbnail_strip.hpp"
#include "html_composition/frames.hpp"
#include "preview/text_raster/png.hpp"

namespace tavik::html_composition_frames {

namespace {

struct StraightFrame {
    std::vector<std::uint8_t> bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<StraightFrame> straight_frame_at(const std::filesystem::path& document, double seconds) {
    auto frame = render_placed_result(document, std::nullopt, seconds);
    if (!frame || frame->width == 0 || frame->height == 0) return std::nullopt;
    // The engine paints premultiplied; the PNG holds straight colour. The
    // unpremultiplied pixels come back as RGBA: put them in BGRA order again.
    std::vector<std::uint8_t> straight = preview::text_raster::png::unpremultiply_bgra(frame->pixels);
    for (std::size_t i = 0; i + 3 < straight.size(); i += 4) std::swap(straight[i], straight[i + 2]);
    return StraightFrame{std::move(straight), frame->width, frame->height};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> strip_png(const std::filesystem::path& document, std::span<const double> times,
                                                   std::uint32_t width, std::uint32_t height) {
    std::vector<StraightFrame> frames;
    frames.reserve(times.size());
    for (const double t : times) {
        auto frame = straight_frame_at(document, t);
        if (!frame) return std::nullopt;
        frames.push_back(std::move(*frame));
    }
    std::vector<commands::thumbnail::BgraView> views;
    views.reserve(frames.size());
    for (const StraightFrame& frame : frames) views.push_back({frame.bgra, frame.width, frame.height, 0});
    // Cells of exactly width × height: the cell's own size as the source size.
    auto png = commands::thumbnail::encode_strip(views, static_cast<std::uint32_t>(views.size()), width, width, height,
                                                 1.0);
    if (!png) return std::nullopt;
    return std::move(*png);
}

std::optional<std::vector<std::uint8_t>> thumbnail_png(const std::filesystem::path& document, double seconds,
                                                       std::uint32_t width, std::uint32_t height) {
    auto frame = straight_frame_at(document, seconds);
    if (!frame) return std::nullopt;
    const commands::thumbnail::BgraView view{frame->bgra, frame->width, frame->height, 0};
    auto png = commands::thumbnail::encode_bgra_frame_to_png(view, commands::thumbnail::PngSize{width, height});
    if (!png) return std::nullopt;
    return std::move(*png);
}

}  // namespace tavik::html_composition_frames
