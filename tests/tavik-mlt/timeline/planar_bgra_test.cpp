// The planar BGRA kernel writes the bytes the scaler the direct path keeps
// for other processors writes: every luma and chroma combination in both
// ranges, and random pictures of sizes whose rows end inside a step of the
// kernel, whose chroma rows are shared by two picture rows.

#include "tavik-mlt/src/timeline/planar_bgra.hpp"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/src/timeline/direct_bgra.hpp"

namespace tavik::mlt::timeline {
namespace {

struct Size {
    int width;
    int height;
};

std::size_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return at;
}

void expect_scalers_bytes(const std::vector<std::uint8_t>& planes, Size size, bool full_range) {
    direct_bgra::Plan plan(1, {{0, 1}});
    std::vector<std::uint8_t> scaled;
    ASSERT_TRUE(plan.convert_with_scaler(planes.data(), size.width, size.height, full_range, scaled));
    std::vector<std::uint8_t> ours(scaled.size(), 0x5A);  // not zeroed: every byte must be written
    planar_bgra::convert(planar_bgra::rec709(full_range), planes.data(), size.width, size.height, ours.data());
    const std::size_t at = first_difference(ours, scaled);
    EXPECT_EQ(at, scaled.size()) << "pixel " << at / 4 % std::size_t(size.width) << ","
                                 << at / 4 / std::size_t(size.width) << " channel " << at % 4;
}

TEST(PlanarBgra, EveryLumaAndChromaCombinationIsTheScalersByte) {
    if (!planar_bgra::available()) GTEST_SKIP() << "no AVX2: the direct path keeps the scaler";
    // 2048 × 2048 chroma samples: each (U, V) pair 64 times, the four luma
    // samples of its block different each time, 256 luma values in all.
    const Size size{4096, 4096};
    const std::size_t luma = std::size_t(size.width) * size.height;
    std::vector<std::uint8_t> planes(luma * 3 / 2);
    const std::size_t chroma_width = size.width / 2;
    for (std::size_t n = 0; n < luma / 4; ++n) {
        const std::size_t pair = n % 65536;
        const std::size_t quarter = n / 65536;
        planes[luma + n] = static_cast<std::uint8_t>(pair & 0xFF);
        planes[luma + luma / 4 + n] = static_cast<std::uint8_t>(pair >> 8);
        const std::size_t cx = n % chroma_width;
        const std::size_t cy = n / chroma_width;
        for (std::size_t j = 0; j < 4; ++j) {
            planes[(2 * cy + j / 2) * size.width + 2 * cx + j % 2] = static_cast<std::uint8_t>(quarter * 4 + j);
        }
    }
    for (const bool full_range : {false, true}) {
        SCOPED_TRACE(full_range ? "full range" : "limited range");
        expect_scalers_bytes(planes, size, full_range);
    }
}

TEST(PlanarBgra, RandomPicturesOfManySizesAreTheScalersBytes) {
    if (!planar_bgra::available()) GTEST_SKIP() << "no AVX2: the direct path keeps the scaler";
    std::mt19937 random(88);
    for (const Size size : {Size{2, 2}, Size{6, 4}, Size{322, 182}, Size{1282, 722}, Size{1920, 1080}, Size{3840, 2160}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<std::uint8_t> planes(std::size_t(size.width) * size.height * 3 / 2);
        for (auto& byte : planes) byte = static_cast<std::uint8_t>(random());
        for (const bool full_range : {false, true}) expect_scalers_bytes(planes, size, full_range);
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline
