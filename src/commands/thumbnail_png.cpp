#include "commands/thumbnail_png.hpp"

#include <csetjmp>
#include <string>

#include <fmt/format.h>
#include <png.h>

#include "tavik-mlt/src/timeline/timeline.hpp"

namespace tavik::commands::thumbnail {

namespace {

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t>* out = nullptr;
    std::string error;
    ~PngWrite() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

void on_error(png_structp png, png_const_charp message) {
    auto* write = static_cast<PngWrite*>(png_get_error_ptr(png));
    write->error = message != nullptr ? message : "unknown libpng error";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* write = static_cast<PngWrite*>(png_get_io_ptr(png));
    write->out->insert(write->out->end(), data, data + length);
}

void on_flush(png_structp) {}

// Kept apart so that no object with a destructor lives in the frame that
// longjmp leaves.
bool encode_rows(PngWrite& write, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    if (setjmp(png_jmpbuf(write.png))) return false;
    png_set_write_fn(write.png, &write, on_write, on_flush);
    // Thumbnails are made often and kept briefly: speed over size.
    png_set_compression_level(write.png, 1);
    png_set_filter(write.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(write.png, write.info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(write.png, write.info);
    const std::size_t stride = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(write.png, const_cast<png_bytep>(rgba + stride * y));
    png_write_end(write.png, write.info);
    return true;
}

}  // namespace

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
    std::vector<std::uint8_t> out;
    PngWrite write;
    write.out = &out;
    write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, on_error, on_warning);
    if (write.png != nullptr) write.info = png_create_info_struct(write.png);
    if (write.png == nullptr || write.info == nullptr) {
        return std::unexpected(TavikError::internal("PNG encode failed: out of memory"));
    }
    if (!encode_rows(write, image.pixels.data(), image.width, image.height)) {
        return std::unexpected(TavikError::internal("PNG encode failed: " + write.error));
    }
    return out;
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
