#include "thumbnails/thumbnail_png.hpp"

#include <string>

#include <fmt/format.h>
#include <png.h>

#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/png_write.hpp"

namespace tavik::commands::thumbnail {

Result<RgbaImage> bgra_frame_to_rgba(const BgraView& frame, std::optional<PngSize> target) {
    if (frame.width == 0 || frame.height == 0) return std::unexpected(TavikError::internal("thumbnail frame is empty"));
    const std::uint64_t row = std::uint64_t(frame.width) * 4;
    const std::uint64_t stride = frame.stride == 0 ? row : frame.stride;
    if (stride < row || frame.bytes.size() < stride * (frame.height - 1) + row) {
        return std::unexpected(TavikError::internal(fmt::format("thumbnail frame buffer is too small: {} bytes for {}x{}",
                                                                frame.bytes.size(), frame.width, frame.height)));
    }
    RgbaImage image;
    image.width = frame.width;
    image.height = frame.height;
    if (target && target->width > 0 && target->height > 0) {
        image.width = target->width;
        image.height = target->height;
    }
    const std::uint32_t width = image.width;
    const std::uint32_t height = image.height;
    image.pixels.resize(std::size_t(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Nearest source row and column: the centre of each target pixel.
        const std::uint64_t sy = (std::uint64_t(y) * 2 + 1) * frame.height / (std::uint64_t(height) * 2);
        const std::uint8_t* src_row = frame.bytes.data() + sy * stride;
        std::uint8_t* dst = image.pixels.data() + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
            const std::uint64_t sx = (std::uint64_t(x) * 2 + 1) * frame.width / (std::uint64_t(width) * 2);
            const std::uint8_t* s = src_row + sx * 4;
            dst[0] = s[2];
            dst[1] = s[1];
            dst[2] = s[0];
            dst[3] = s[3];
        }
    }
    return image;
}

Result<std::vector<std::uint8_t>> encode_rgba_image_to_png(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() < std::uint64_t(image.width) * image.height * 4) {
        return std::unexpected(TavikError::internal(
            fmt::format("PNG encode failed: {} bytes for a {}x{} image", image.pixels.size(), image.width, image.height)));
    }
    // Thumbnails are made often and kept briefly: speed over size.
    auto encoded = utils::png::encode_rgba(image.pixels, image.width, image.height, {1, PNG_ALL_FILTERS});
    if (!encoded) return std::unexpected(TavikError::internal("PNG encode failed: " + encoded.error().message));
    return std::move(*encoded);
}

Result<std::vector<std::uint8_t>> encode_bgra_frame_to_png(const BgraView& frame, std::optional<PngSize> target) {
    auto image = bgra_frame_to_rgba(frame, target);
    if (!image) return std::unexpected(std::move(image.error()));
    return encode_rgba_image_to_png(*image);
}

Result<std::vector<std::uint8_t>> encode_bgra_frame_to_png(const mlt::timeline::BgraFrame& frame,
                                                           std::optional<PngSize> target) {
    return encode_bgra_frame_to_png(BgraView{frame.bytes.bytes(), frame.width, frame.height, frame.stride}, target);
}

}  // namespace tavik::commands::thumbnail
