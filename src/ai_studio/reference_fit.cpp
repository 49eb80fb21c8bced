#include "ai_studio/reference_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ai_studio/lanczos_resample.hpp"
#include "utils/jpeg_encode.hpp"
#include "utils/png_write.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::reference_fit {

namespace {

namespace fs = std::filesystem;

TavikError fit_error(std::string_view reason) {
    return TavikError::io("fit_reference_media: " + std::string(reason));
}

Result<std::string> read_source(const fs::path& source) {
    auto bytes = utils::read_file_bytes(source, ai_studio::kMaxImageFileBytes);
    if (!bytes) return std::unexpected(bytes.error().to_tavik_error());
    return std::move(*bytes);
}

// A source file's bytes and its stored size from the header, read once
// for both fits.
struct SizedSource {
    std::string bytes;
    ai_studio::ImageSize size;
    std::uint64_t pixels() const { return std::uint64_t{size.width} * size.height; }
};

Result<SizedSource> read_sized(const fs::path& source) {
    auto bytes = read_source(source);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto image_reader = reader(ai_studio::byte_span(*bytes));
    if (!image_reader) return std::unexpected(std::move(image_reader.error()));
    auto size = image_reader->dimensions();
    if (!size) return std::unexpected(std::move(size.error()));
    return SizedSource{std::move(*bytes), *size};
}

Result<fs::path> write_output(const fs::path& output, std::span<const std::uint8_t> bytes) {
    if (auto written = ai_studio::write_file_bytes(output, bytes, false); !written) {
        return std::unexpected(TavikError::from_io(written.error(), "write " + output.string() + ": " +
                                                                        written.error().message()));
    }
    return output;
}

std::vector<std::uint8_t> rgb_of(const RgbaImage& image) {
    const std::size_t pixels = std::size_t{image.width} * image.height;
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[i * 3] = image.rgba[i * 4];
        rgb[i * 3 + 1] = image.rgba[i * 4 + 1];
        rgb[i * 3 + 2] = image.rgba[i * 4 + 2];
    }
    return rgb;
}

// ⌈side × edge / short side⌉ in whole numbers: the enlargement factor
// edge / short side applied without the rounding of a floating-point
// quotient, which would make 300 × (512 / 300) 513 on some sizes.
std::uint64_t enlarged(std::uint64_t side, std::uint64_t edge, std::uint64_t short_side) {
    if (edge <= short_side) return side;
    return (side * edge + short_side - 1) / short_side;
}

}  // namespace

Result<ai_studio::ImageSize> ImageReader::dimensions() const {
    auto size = ai_studio::read_image_size(bytes_);
    if (!size) return std::unexpected(fit_error(size.error()));
    return *size;
}

Result<RgbaImage> ImageReader::decode() const {
    auto image = ai_studio::decode_image(bytes_, ai_studio::kStudioDecodeLimits);
    if (!image) return std::unexpected(fit_error(image.error()));
    return std::move(*image);
}

Result<ImageReader> reader(std::span<const std::uint8_t> bytes) {
    const std::optional<ai_studio::ImageFormat> format = ai_studio::sniff_image_format(bytes);
    if (!format) return std::unexpected(fit_error("image format is not recognised"));
    return ImageReader(bytes, *format);
}

Result<RgbaImage> oriented_image(std::span<const std::uint8_t> bytes) {
    auto image = ai_studio::decode_oriented_image(bytes, ai_studio::kStudioDecodeLimits);
    if (!image) return std::unexpected(fit_error(image.error()));
    return std::move(*image);
}

Result<std::vector<std::uint8_t>> encoded_under_limit(const RgbaImage& image, std::uint64_t limit) {
    static constexpr std::array<int, 4> kQualities{95, 85, 75, 65};
    RgbaImage current = image;
    for (;;) {
        const std::vector<std::uint8_t> rgb = rgb_of(current);
        for (const int quality : kQualities) {
            auto jpeg = utils::encode_jpeg_rgb(rgb, current.width, current.height, quality);
            if (!jpeg) return std::unexpected(fit_error(jpeg.error()));
            if (jpeg->size() < limit) return std::move(*jpeg);
        }
        const auto width = static_cast<std::uint32_t>(std::round(0.8 * current.width));
        const auto height = static_cast<std::uint32_t>(std::round(0.8 * current.height));
        if (std::min(width, height) < kMinFitSide) {
            return std::unexpected(fit_error("cannot fit image under " + std::to_string(limit) + " bytes above " +
                                             std::to_string(kMinFitSide) + "px"));
        }
        current = ai_studio::resample_lanczos3(current, width, height);
    }
}

Result<fs::path> write_fitted_png(const RgbaImage& image, const fs::path& output, std::optional<std::uint64_t> limit) {
    auto png = utils::png::encode_rgba(image.rgba, image.width, image.height);
    if (!png) return std::unexpected(fit_error(png.error().message));
    if (limit && png->size() > *limit) return std::unexpected(fit_error("fitted PNG exceeds byte ceiling"));
    return write_output(output, *png);
}

Result<fs::path> fit_image(const fs::path& source, const fs::path& output, std::uint64_t limit) {
    auto sized = read_sized(source);
    if (!sized) return std::unexpected(std::move(sized.error()));
    if (sized->pixels() > kPixelCap) {
        return std::unexpected(fit_error(std::to_string(sized->size.width) + "x" + std::to_string(sized->size.height) +
                                         " exceeds the " + std::to_string(kPixelCap) + " pixel decode cap"));
    }
    auto image = reader(ai_studio::byte_span(sized->bytes))->decode();
    if (!image) return std::unexpected(std::move(image.error()));
    auto jpeg = encoded_under_limit(*image, limit);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return write_output(output, *jpeg);
}

Result<fs::path> fit_image_min_edge(const fs::path& source, const fs::path& output,
                                    std::optional<std::uint64_t> limit, std::uint32_t min_edge) {
    if (min_edge < 1 || min_edge > kMaxImageEdge) return std::unexpected(fit_error("invalid image edge floor"));
    auto sized = read_sized(source);
    if (!sized) return std::unexpected(std::move(sized.error()));
    if (sized->pixels() > kPixelCap) return std::unexpected(fit_error("image exceeds pixel decode cap"));
    const bool small_enough = !limit || sized->bytes.size() <= *limit;
    if (std::min(sized->size.width, sized->size.height) >= min_edge && small_enough) return source;
    auto image = oriented_image(ai_studio::byte_span(sized->bytes));
    if (!image) return std::unexpected(std::move(image.error()));
    const std::uint64_t short_side = std::min(image->width, image->height);
    const std::uint64_t width = enlarged(image->width, min_edge, short_side);
    const std::uint64_t height = enlarged(image->height, min_edge, short_side);
    if (width * height > kPixelCap) return std::unexpected(fit_error("fitted image exceeds pixel cap"));
    if (width != image->width || height != image->height) {
        *image = ai_studio::resample_lanczos3(*image, static_cast<std::uint32_t>(width),
                                              static_cast<std::uint32_t>(height));
    }
    return write_fitted_png(*image, output, limit);
}

}  // namespace tavik::commands::reference_fit
