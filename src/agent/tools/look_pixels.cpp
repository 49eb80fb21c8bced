#include "agent/tools/look_pixels.hpp"

#include <algorithm>
#include <cmath>

#include "ai_studio/exif_orientation.hpp"
#include "ai_studio/studio_image.hpp"
#include "utils/png_write.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::agent_tools::look_pixels {

namespace {

// A compressed picture weighs less than its decoded pixels, so a file past
// the decoder's budget is no picture this could decode anyway.
constexpr std::uintmax_t kMaxLookFileBytes = kDecodeMaxBytes;

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_w,
                                                    std::uint32_t max_h) {
    if (width <= max_w && height <= max_h) return {width, height};
    const double scale = std::min(double(max_w) / width, double(max_h) / height);
    const auto w = static_cast<std::uint32_t>(std::clamp(std::round(width * scale), 1.0, double(max_w)));
    const auto h = static_cast<std::uint32_t>(std::clamp(std::round(height * scale), 1.0, double(max_h)));
    return {w, h};
}

}  // namespace

void show_transparency(Rgba& picture) {
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::uint8_t* row = picture.rgba.data() + std::size_t(y) * picture.width * 4;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            std::uint8_t* p = row + std::size_t(x) * 4;
            const std::uint32_t a = p[3];
            if (a == 255) continue;
            const std::uint32_t k = ((x / 16 + y / 16) % 2 == 0) ? 255 : 204;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + k * (255 - a) + 127) / 255);
            p[3] = 255;
        }
    }
}

Rgba fit_inside(const Rgba& picture, std::uint32_t max_width, std::uint32_t max_height) {
    const auto [w, h] = fitted_size(picture.width, picture.height, std::max(max_width, 1u), std::max(max_height, 1u));
    if (w == picture.width && h == picture.height) return picture;
    Rgba out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    // Column spans once; rows are summed span by span, so each source pixel
    // is read once.
    std::vector<std::uint32_t> x_from(w + 1);
    for (std::uint32_t ox = 0; ox <= w; ++ox) x_from[ox] = static_cast<std::uint32_t>(std::uint64_t(ox) * picture.width / w);
    std::vector<std::uint32_t> sums(std::size_t(w) * 4);
    for (std::uint32_t oy = 0; oy < h; ++oy) {
        const auto y0 = static_cast<std::uint32_t>(std::uint64_t(oy) * picture.height / h);
        const auto y1 = static_cast<std::uint32_t>(std::uint64_t(oy + 1) * picture.height / h);
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = picture.rgba.data() + std::size_t(y) * picture.width * 4;
            for (std::uint32_t ox = 0; ox < w; ++ox) {
                std::uint32_t* s = &sums[std::size_t(ox) * 4];
                for (std::uint32_t x = x_from[ox]; x < x_from[ox + 1]; ++x) {
                    const std::uint8_t* p = row + std::size_t(x) * 4;
                    s[0] += p[0];
                    s[1] += p[1];
                    s[2] += p[2];
                    s[3] += p[3];
                }
            }
        }
        std::uint8_t* dst = out.rgba.data() + std::size_t(oy) * w * 4;
        for (std::uint32_t ox = 0; ox < w; ++ox) {
            const std::uint32_t count = (x_from[ox + 1] - x_from[ox]) * (y1 - y0);
            for (int c = 0; c < 4; ++c) {
                const std::uint32_t s = sums[std::size_t(ox) * 4 + c];
                dst[std::size_t(ox) * 4 + c] = static_cast<std::uint8_t>(count == 0 ? 0 : (s + count / 2) / count);
            }
        }
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> png_for_look(const std::filesystem::path& path) {
    auto bytes = utils::read_file_bytes(path, kMaxLookFileBytes);
    if (!bytes) return std::unexpected(bytes.error().to_string());
    auto decoded = ai_studio::decode_oriented_image(ai_studio::byte_span(*bytes),
                                                    ai_studio::DecodeLimits{kDecodeMaxSide, kDecodeMaxBytes});
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    bytes->clear();
    bytes->shrink_to_fit();
    const Rgba upright{decoded->width, decoded->height, std::move(decoded->rgba)};
    Rgba preview = fit_inside(upright, kLookSide, kLookSide);
    show_transparency(preview);
    for (;;) {
        auto png = utils::png::encode_rgba(preview.rgba, preview.width, preview.height);
        if (!png) return std::unexpected(png.error().message);
        if (png->size() <= kLookPngBytes) return std::move(*png);
        // Reduced from the decoded picture again, not from the last preview,
        // so each reduction averages the original pixels once.
        const std::uint32_t w = std::max<std::uint32_t>(3 * preview.width / 4, 1);
        const std::uint32_t h = std::max<std::uint32_t>(3 * preview.height / 4, 1);
        if (w == preview.width && h == preview.height) return std::unexpected("PNG preview cannot be made small enough");
        preview = fit_inside(upright, w, h);
        show_transparency(preview);
    }
}

}  // namespace tavik::commands::agent_tools::look_pixels
