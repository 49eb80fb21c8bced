#include "ai_studio/lanczos_resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tavik::commands::ai_studio {

namespace {

constexpr double kRadius = 3.0;

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= kRadius) return 0.0;
    const double px = std::numbers::pi * x;
    return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// The taps of one output position along one axis: the first source index
// and one normalised weight per consecutive index (clamped at the edges, so
// an edge pixel may be counted more than once).
struct Taps {
    std::vector<std::int64_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `width` weights per position
    std::size_t width = 0;
};

Taps taps_for(std::uint32_t source, std::uint32_t target) {
    const double ratio = double(source) / double(target);
    const double spread = std::max(ratio, 1.0);  // the filter widens when shrinking
    const double support = kRadius * spread;
    Taps taps;
    taps.width = static_cast<std::size_t>(std::ceil(support) * 2 + 1);
    taps.first.resize(target);
    taps.count.resize(target);
    taps.weights.assign(std::size_t{target} * taps.width, 0.0F);
    std::vector<double> raw(taps.width);
    for (std::uint32_t i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * ratio - 0.5;
        const auto first = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
        std::uint32_t n = 0;
        double sum = 0;
        for (std::int64_t j = first; double(j) < centre + support && n < taps.width; ++j, ++n) {
            raw[n] = lanczos3((double(j) - centre) / spread);
            sum += raw[n];
        }
        taps.first[i] = first;
        taps.count[i] = n;
        for (std::uint32_t k = 0; k < n; ++k) {
            taps.weights[i * taps.width + k] = static_cast<float>(sum != 0 ? raw[k] / sum : 0);
        }
    }
    return taps;
}

std::size_t clamp_index(std::int64_t j, std::uint32_t size) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, std::int64_t{size} - 1));
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

RgbaImage resample_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    const Taps across = taps_for(image.width, width);
    const Taps down = taps_for(image.height, height);
    const std::size_t row_floats = std::size_t{width} * 4;
    // Source rows filtered across, kept in a ring as large as one output
    // row's taps: the output rows walk down the source, so each source row
    // is filtered once and the memory stays a few rows, not a picture.
    const std::size_t slots = down.width;
    std::vector<float> ring(slots * row_floats);
    std::vector<std::int64_t> held(slots, -1);
    auto filtered_row = [&](std::size_t source_row) -> const float* {
        const std::size_t slot = source_row % slots;
        float* out = &ring[slot * row_floats];
        if (held[slot] == static_cast<std::int64_t>(source_row)) return out;
        const std::uint8_t* in = &image.rgba[source_row * std::size_t{image.width} * 4];
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &across.weights[x * across.width];
            for (std::uint32_t k = 0; k < across.count[x]; ++k) {
                const std::uint8_t* p = in + clamp_index(across.first[x] + k, image.width) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
            }
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
        }
        held[slot] = static_cast<std::int64_t>(source_row);
        return out;
    };
    RgbaImage out{width, height, {}};
    out.rgba.resize(std::size_t{width} * height * 4);
    std::vector<float> acc(row_floats);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0F);
        const float* w = &down.weights[y * down.width];
        for (std::uint32_t k = 0; k < down.count[y]; ++k) {
            const float* row = filtered_row(clamp_index(down.first[y] + k, image.height));
            for (std::size_t i = 0; i < row_floats; ++i) acc[i] += w[k] * row[i];
        }
        std::uint8_t* dst = &out.rgba[std::size_t{y} * row_floats];
        for (std::size_t i = 0; i < row_floats; ++i) dst[i] = to_byte(acc[i]);
    }
    return out;
}

}  // namespace tavik::commands::ai_studio
