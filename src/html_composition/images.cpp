#include "html_composition/images.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "thumbnails/thumbnail_png.hpp"

namespace tavik::html_composition_frames {

namespace {

// width × height × 4 when it neither overflows nor exceeds `available`.
std::optional<std::size_t> pixel_bytes(std::uint32_t width, std::uint32_t height, std::size_t available) {
    const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
    if (count > std::numeric_limits<std::uint64_t>::max() / 4) return std::nullopt;
    const std::uint64_t bytes = count * 4;
    if (bytes > available) return std::nullopt;
    return std::size_t(bytes);
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::optional<Png> encode_png(const RgbaPicture& image) {
    auto png = commands::thumbnail::encode_rgba_image_to_png({image.pixels, image.width, image.height});
    if (!png) return std::nullopt;
    return std::move(*png);
}

std::vector<std::uint8_t> opaque_rgba(std::span<const std::uint8_t> bgra) {
    std::vector<std::uint8_t> out(bgra.size() / 4 * 4);
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        out[i] = bgra[i + 2];
        out[i + 1] = bgra[i + 1];
        out[i + 2] = bgra[i];
        out[i + 3] = 255;
    }
    return out;
}

RgbaPicture resize_rgba(const RgbaPicture& image, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image;
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return {{}, width, height};
    const auto across = tent_taps(image.width, width);
    const auto down = tent_taps(image.height, height);
    // Horizontal pass into floats, then vertical into bytes.
    std::vector<float> middle(std::size_t(width) * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + std::size_t(y) * image.width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const TentTap& tap = across[x];
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const std::uint8_t* p = row + std::size_t(tap.first + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += tap.weights[k] * p[c];
            }
            float* out = middle.data() + (std::size_t(y) * width + x) * 4;
            for (int c = 0; c < 4; ++c) out[c] = acc[c];
        }
    }
    RgbaPicture result{std::vector<std::uint8_t>(std::size_t(width) * height * 4), width, height};
    for (std::uint32_t y = 0; y < height; ++y) {
        const TentTap& tap = down[y];
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const float* p = middle.data() + (std::size_t(tap.first + k) * width + x) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += tap.weights[k] * p[c];
            }
            std::uint8_t* out = result.pixels.data() + (std::size_t(y) * width + x) * 4;
            for (int c = 0; c < 4; ++c) out[c] = to_byte(acc[c]);
        }
    }
    return result;
}

std::optional<Png> fitted_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                              std::uint32_t target_width, std::uint32_t target_height) {
    auto rgba = opaque_rgba(pixels);
    const auto bytes = pixel_bytes(width, height, rgba.size());
    if (!bytes || width == 0 || height == 0) return std::nullopt;
    rgba.resize(*bytes);
    const double tw = std::max<std::uint32_t>(target_width, 1);
    const double th = std::max<std::uint32_t>(target_height, 1);
    const double ratio = std::min(tw / width, th / height);
    const auto side = [ratio](std::uint32_t v) {
        return std::uint32_t(std::max(1.0, std::round(double(v) * ratio)));
    };
    return encode_png(resize_rgba({std::move(rgba), width, height}, side(width), side(height)));
}

std::vector<std::uint8_t> over_checkerboard(const HtmlFrame& frame) {
    std::vector<std::uint8_t> out = frame.pixels;
    const std::uint32_t cell = std::max<std::uint32_t>(frame.width / 64, 1);
    const std::size_t row = std::max<std::uint32_t>(frame.width, 1);
    for (std::size_t i = 0; i * 4 + 3 < out.size(); ++i) {
        const std::size_t x = i % row;
        const std::size_t y = i / row;
        const std::uint32_t grey = ((x / cell + y / cell) % 2 == 0) ? 255 : 204;
        std::uint8_t* p = out.data() + i * 4;
        const std::uint32_t cover = 255 - p[3];
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min<std::uint32_t>(255, p[c] + grey * cover / 255));
        p[3] = 255;
    }
    return out;
}

std::optional<Png> png_over_backdrop(const HtmlFrame& frame, std::uint32_t colour, std::uint32_t target_width,
                                     std::uint32_t target_height) {
    std::vector<std::uint8_t> pixels = frame.pixels;
    const std::uint32_t channel[3] = {(colour >> 16) & 255, (colour >> 8) & 255, colour & 255};
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const std::uint32_t cover = 255 - pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            pixels[i + c] = std::uint8_t(std::min<std::uint32_t>(255, pixels[i + c] + channel[c] * cover / 255));
        }
        pixels[i + 3] = 255;
    }
    return fitted_png(frame.width, frame.height, pixels, target_width, target_height);
}

std::optional<Png> png_with_alpha_trimmed(const HtmlFrame& frame) {
    const auto bytes = pixel_bytes(frame.width, frame.height, frame.pixels.size());
    if (!bytes) return std::nullopt;
    std::vector<std::uint8_t> straight(*bytes);
    std::uint32_t left = frame.width, top = frame.height, right = 0, bottom = 0;
    bool any = false;
    for (std::size_t i = 0; i < *bytes; i += 4) {
        const std::uint8_t* p = frame.pixels.data() + i;
        const std::uint32_t a = p[3];
        if (a == 0) continue;  // already four zero bytes
        straight[i] = std::uint8_t(std::min<std::uint32_t>(255, p[2] * 255u / a));
        straight[i + 1] = std::uint8_t(std::min<std::uint32_t>(255, p[1] * 255u / a));
        straight[i + 2] = std::uint8_t(std::min<std::uint32_t>(255, p[0] * 255u / a));
        straight[i + 3] = std::uint8_t(a);
        const auto x = std::uint32_t((i / 4) % frame.width);
        const auto y = std::uint32_t((i / 4) / frame.width);
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        any = true;
    }
    if (!any) return std::nullopt;
    const std::uint32_t w = right - left + 1;
    const std::uint32_t h = bottom - top + 1;
    RgbaPicture crop{std::vector<std::uint8_t>(std::size_t(w) * h * 4), w, h};
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto* from = straight.data() + (std::size_t(top + y) * frame.width + left) * 4;
        std::copy(from, from + std::size_t(w) * 4, crop.pixels.data() + std::size_t(y) * w * 4);
    }
    return encode_png(crop);
}

std::vector<TentTap> tent_taps(std::uint32_t source, std::uint32_t target) {
    std::vector<TentTap> out(target);
    const double ratio = double(source) / double(target);
    const double support = std::max(ratio, 1.0);
    for (std::uint32_t x = 0; x < target; ++x) {
        const double centre = (x + 0.5) * ratio;
        const auto first = std::uint32_t(std::clamp<std::int64_t>(std::int64_t(std::floor(centre - support)), 0,
                                                                  std::int64_t(source) - 1));
        const auto last = std::uint32_t(
            std::clamp<std::int64_t>(std::int64_t(std::ceil(centre + support)), std::int64_t(first) + 1, source));
        std::vector<double> weights;
        double sum = 0;
        for (std::uint32_t i = first; i < last; ++i) {
            const double w = std::max(0.0, 1.0 - std::abs((i + 0.5 - centre) / support));
            weights.push_back(w);
            sum += w;
        }
        TentTap tap{first, {}};
        if (sum <= 0) {
            tap.first = std::min(std::uint32_t(centre), source - 1);
            tap.weights.assign(1, 1.0f);
        } else {
            for (const double w : weights) tap.weights.push_back(float(w / sum));
        }
        out[x] = std::move(tap);
    }
    return out;
}

}  // namespace tavik::html_composition_frames
