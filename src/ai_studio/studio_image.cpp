#include "ai_studio/studio_image.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cstring>

#include "ai_studio/exif_orientation.hpp"
#include "utils/image_header.hpp"
#include "utils/jpeg_decode.hpp"
#include "utils/png_decode.hpp"
#include "utils/webp_decode.hpp"

namespace tavik::commands::ai_studio {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

std::string size_text(ImageSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (starts_with(bytes, 0, "\xff\xd8\xff")) return ImageFormat::Jpeg;
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return ImageFormat::Webp;
    return std::nullopt;
}

std::expected<ImageSize, std::string> read_image_size(std::span<const std::uint8_t> bytes) {
    const std::optional<ImageFormat> format = sniff_image_format(bytes);
    if (!format) return std::unexpected(std::string("image format is not recognised"));
    if (*format == ImageFormat::Webp) {
        if (auto size = utils::webp_header_size(bytes)) return ImageSize{size->width, size->height};
    } else if (auto size = utils::image_header_size(bytes); size && size->width != 0 && size->height != 0) {
        return ImageSize{size->width, size->height};
    }
    return std::unexpected(std::string("image header is invalid"));
}

std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
    auto size = read_image_size(bytes);
    if (!size) return std::unexpected(std::move(size.error()));
    const std::uint64_t max_pixels = limits.max_memory_bytes / 4;
    if (size->width > limits.max_side || size->height > limits.max_side ||
        std::uint64_t{size->width} * size->height > max_pixels) {
        return std::unexpected("image of " + size_text(*size) + " exceeds the decode limits");
    }
    // The decoders check their own headers again: the one above may have
    // been read from a different frame than the one they decode.
    switch (*sniff_image_format(bytes)) {
        case ImageFormat::Png: {
            auto png = utils::decode_png_rgba(bytes, max_pixels);
            if (!png) return std::unexpected(std::move(png.error()));
            if (png->width > limits.max_side || png->height > limits.max_side) {
                return std::unexpected("image of " + size_text({png->width, png->height}) +
                                       " exceeds the decode limits");
            }
            return RgbaImage{png->width, png->height, std::move(png->rgba)};
        }
        case ImageFormat::Jpeg: {
            auto jpeg = utils::decode_jpeg_rgba(bytes, {limits.max_side, max_pixels});
            if (!jpeg) return std::unexpected(std::move(jpeg.error()));
            return RgbaImage{jpeg->width, jpeg->height, std::move(jpeg->rgba)};
        }
        case ImageFormat::Webp: {
            auto webp = utils::decode_webp_rgba(bytes, limits.max_side, max_pixels);
            if (!webp) return std::unexpected(std::move(webp.error()));
            return RgbaImage{webp->width, webp->height, std::move(webp->rgba)};
        }
    }
    return std::unexpected(std::string("image format is not recognised"));
}

std::expected<RgbaImage, std::string> decode_oriented_image(std::span<const std::uint8_t> bytes, DecodeLimits limits) {
    auto image = decode_image(bytes, limits);
    if (!image) return image;
    const std::uint16_t orientation = exif_orientation(bytes);
    if (orientation == 1) return image;
    return apply_orientation(*image, orientation);
}

std::expected<void, std::error_code> write_file_bytes(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ::ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::error_code(error, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

}  // namespace tavik::commands::ai_studio
