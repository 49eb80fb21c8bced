#include "agent/tools/tools_graphics_opening.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tavik::commands::agent_tools::tools_graphics_opening {

namespace {

std::uint32_t opening_side(double scaled) {
    const double rounded = std::round(scaled);  // halves away from zero
    return static_cast<std::uint32_t>(std::max(rounded, 2.0));
}

// 8-bit grey of each pixel (alpha ignored); missing bytes read as black.
std::vector<float> opening_grey(const Picture& picture) {
    const std::size_t count = std::size_t(picture.width) * picture.height;
    std::vector<float> grey(count, 0.0f);
    const std::size_t whole = std::min(count, picture.pixels.size() / 4);
    for (std::size_t i = 0; i < whole; ++i) {
        const std::uint8_t* p = picture.pixels.data() + i * 4;
        const double y = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        grey[i] = static_cast<float>(std::clamp(std::round(y), 0.0, 255.0));
    }
    return grey;
}

std::string two_decimals(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", x);
    return buffer;
}

}  // namespace

ExaminedSize examined_size(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t longer = std::max(width, height);
    const double factor = double(kExaminedSide) / double(longer < 2 ? 1 : longer);
    return {opening_side(factor * width), opening_side(factor * height)};
}

double drawn(const Picture& picture) {
    const ExaminedSize size = examined_size(picture.width, picture.height);
    std::vector<std::uint8_t> small(std::size_t(size.width) * size.height, 0);
    if (picture.width > 0 && picture.height > 0) {
        const std::vector<float> grey = opening_grey(picture);
        const auto across = html_composition_frames::tent_taps(picture.width, size.width);
        const auto down = html_composition_frames::tent_taps(picture.height, size.height);
        // Horizontal pass first: the source rows at the examined width.
        std::vector<float> rows(std::size_t(picture.height) * size.width, 0.0f);
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            const float* row = grey.data() + std::size_t(y) * picture.width;
            for (std::uint32_t x = 0; x < size.width; ++x) {
                const html_composition_frames::TentTap& tap = across[x];
                float value = 0;
                for (std::size_t k = 0; k < tap.weights.size(); ++k) value += tap.weights[k] * row[tap.first + k];
                rows[std::size_t(y) * size.width + x] = value;
            }
        }
        for (std::uint32_t y = 0; y < size.height; ++y) {
            const html_composition_frames::TentTap& tap = down[y];
            for (std::uint32_t x = 0; x < size.width; ++x) {
                float value = 0;
                for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                    value += tap.weights[k] * rows[(tap.first + k) * size.width + x];
                }
                small[std::size_t(y) * size.width + x] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    }
    std::size_t edges = 0;
    for (std::uint32_t y = 0; y + 1 < size.height; ++y) {
        for (std::uint32_t x = 0; x + 1 < size.width; ++x) {
            const int here = small[std::size_t(y) * size.width + x];
            const int right = small[std::size_t(y) * size.width + x + 1];
            const int below = small[std::size_t(y + 1) * size.width + x];
            if (std::abs(here - right) + std::abs(here - below) > kEdgeContrast) ++edges;
        }
    }
    return double(edges) / (double(size.width - 1) * double(size.height - 1));
}

namespace {

std::optional<nlohmann::json> opening_rule(double shown, double graphic, double x) {
    if (!(shown >= kShownShare)) return std::nullopt;
    if (!(graphic < kEmptyFraction * shown)) return std::nullopt;
    return nlohmann::json{
        {"kind", kOpensEmpty},
        {"text", kOpensEmptyText},
        {"detail", "the reference at " + two_decimals(x) +
                       " s already shows type or objects: a cut is seen from its first frame, so open on what the "
                       "reference shows there (words already on screen, mid-move, blurred if it is moving) "
                       "\u2014 preview time 0 beside it"},
    };
}

// The premultiplied BGRA frame over a flat grey level, as opaque RGBA.
Picture opening_over_flat(const html_composition_frames::HtmlFrame& frame, std::uint32_t level) {
    Picture picture{std::vector<std::uint8_t>(frame.pixels.size() / 4 * 4), frame.width, frame.height};
    for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
        const std::uint8_t* p = frame.pixels.data() + i;
        const std::uint32_t cover = 255 - p[3];
        const auto over = [&](std::uint8_t c) {
            return std::uint8_t(std::min<std::uint32_t>(255, c + level * cover / 255));
        };
        std::uint8_t* out = picture.pixels.data() + i;
        out[0] = over(p[2]);
        out[1] = over(p[1]);
        out[2] = over(p[0]);
        out[3] = 255;
    }
    return picture;
}

}  // namespace

std::optional<nlohmann::json> opening(const Picture& reference_image, const Picture& graphic_image, double x) {
    const double shown = drawn(reference_image);
    if (!(shown >= kShownShare)) return std::nullopt;
    return opening_rule(shown, drawn(graphic_image), x);
}

double drawn_frame(const html_composition_frames::HtmlFrame& frame) {
    return std::max(drawn(opening_over_flat(frame, 0)), drawn(opening_over_flat(frame, 255)));
}

std::optional<nlohmann::json> opening_frame(const Picture& reference_image,
                                            const html_composition_frames::HtmlFrame& graphic_frame, double x) {
    const double shown = drawn(reference_image);
    if (!(shown >= kShownShare)) return std::nullopt;
    return opening_rule(shown, drawn_frame(graphic_frame), x);
}

}  // namespace tavik::commands::agent_tools::tools_graphics_opening
