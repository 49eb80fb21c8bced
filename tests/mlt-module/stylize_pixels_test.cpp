// Kernels of find edges, mosaic, posterize and vignette on small fixtures
// with worked values.
#include "find_edges_pixels.hpp"
#include "mosaic_pixels.hpp"
#include "posterize_pixels.hpp"
#include "vignette_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

TEST(FindEdgesPixels, FlatImageTurnsWhiteAndKeepsAlpha) {
    for (int size : {1, 5}) {
        std::vector<uint8_t> source(static_cast<size_t>(size) * size * 4, 90);
        std::vector<uint8_t> out(source.size(), 0);
        ASSERT_EQ(tavik_find_edges_rgba(source.data(), size * 4, out.data(), size * 4, size, size, 0.0), 0);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i], i % 4 == 3 ? 90 : 255) << size << " " << i;
        }
    }
}

TEST(FindEdgesPixels, BlendOneCopiesAndBadArgumentsFail) {
    std::vector<uint16_t> source{1, 2, 3, 4, 500, 600, 700, 800};
    std::vector<uint16_t> out(8, 0);
    ASSERT_EQ(tavik_find_edges_rgba64(source.data(), 16, out.data(), 16, 2, 1, 1.0), 0);
    EXPECT_EQ(out, source);
    EXPECT_EQ(tavik_find_edges_rgba64(source.data(), 16, out.data(), 16, 2, 1, 1.5), 1);
    EXPECT_EQ(tavik_find_edges_rgba64(source.data(), 16, out.data(), 16, 2, 1, std::nan("")), 1);
    EXPECT_EQ(tavik_find_edges_rgba64(source.data(), 16, source.data(), 16, 2, 1, 0.0), 1); // in place
    EXPECT_EQ(tavik_find_edges_rgba64_rows(source.data(), 16, out.data(), 16, 2, 1, 1, 1, 0.0), 1);
}

TEST(MosaicAxis, TenPixelsInThreeBlocks) {
    uint32_t map[10];
    tavik_mosaic_block blocks[3];
    ASSERT_EQ(tavik_mosaic_axis(10, 3, map, blocks), 0);
    const uint32_t expected_map[10] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(map[i], expected_map[i]) << i;
    }
    const tavik_mosaic_block expected[3] = {{0, 3, 1, 0}, {3, 7, 4, 0}, {7, 10, 8, 0}};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(blocks[j].start, expected[j].start);
        EXPECT_EQ(blocks[j].end, expected[j].end);
        EXPECT_EQ(blocks[j].sample, expected[j].sample);
        EXPECT_EQ(blocks[j].unused, 0u);
    }
}

struct MosaicContextDeleter {
    void operator()(tavik_mosaic_context* c) const { tavik_mosaic_context_free(c); }
};

class MosaicWorker : public ::testing::Test {
protected:
    void SetUp() override {
        context_.reset(tavik_mosaic_context_new());
        node_ = tavik_mosaic_context_acquire(context_.get());
        ASSERT_NE(node_, nullptr);
        for (size_t i = 0; i < pixels_.size(); ++i) {
            pixels_[i] = static_cast<uint8_t>(i * 7 + i / 4);
        }
    }
    std::unique_ptr<tavik_mosaic_context, MosaicContextDeleter> context_;
    tavik_mosaic_node* node_ = nullptr;
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(5 * 3 * 4);
};

TEST_F(MosaicWorker, MoreBlocksThanPixelsReproducesThePicture) {
    const auto before = pixels_;
    ASSERT_EQ(tavik_mosaic_worker_rgba(node_, pixels_.data(), 5, 3, 20, 2000, 1920, 0), 0);
    EXPECT_EQ(pixels_, before);
    EXPECT_EQ(tavik_mosaic_context_retained_bytes(context_.get()), 0u);
}

TEST_F(MosaicWorker, OneCellTakesTheRoundedMeanOrTheCentrePixel) {
    auto averaged = pixels_;
    ASSERT_EQ(tavik_mosaic_worker_rgba(node_, averaged.data(), 5, 3, 20, 0, -3, 0), 0);
    for (int k = 0; k < 4; ++k) {
        uint64_t sum = 0;
        for (int p = 0; p < 15; ++p) {
            sum += pixels_[static_cast<size_t>(p) * 4 + k];
        }
        for (int p = 0; p < 15; ++p) {
            EXPECT_EQ(averaged[static_cast<size_t>(p) * 4 + k], (sum + 7) / 15) << k;
        }
    }
    auto sharp = pixels_;
    ASSERT_EQ(tavik_mosaic_worker_rgba(node_, sharp.data(), 5, 3, 20, 1, 1, 1), 0);
    const uint8_t* centre = &pixels_[(1 * 5 + 2) * 4];
    for (int p = 0; p < 15; ++p) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(sharp[static_cast<size_t>(p) * 4 + k], centre[k]);
        }
    }
}

TEST_F(MosaicWorker, RefusesWithoutANodeOrWithAnOddDeepStride) {
    const auto before = pixels_;
    EXPECT_EQ(tavik_mosaic_worker_rgba(nullptr, pixels_.data(), 5, 3, 20, 2, 2, 1), 1);
    std::vector<uint16_t> deep(5 * 3 * 4, 9);
    EXPECT_EQ(tavik_mosaic_worker_rgba64(node_, deep.data(), 4, 3, 41, 2, 2, 1), 1);
    EXPECT_EQ(pixels_, before);
}

TEST(PosterizePixels, TwoLevelsSplitAtTheMiddle) {
    std::vector<uint8_t> pixels(256 * 4);
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 4; ++k) {
            pixels[static_cast<size_t>(v) * 4 + k] = static_cast<uint8_t>(v);
        }
    }
    ASSERT_EQ(tavik_posterize_rgba(pixels.data(), 256, 1, 1024, 2), 0);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(pixels[static_cast<size_t>(v) * 4], v < 128 ? 0 : 255) << v;
        EXPECT_EQ(pixels[static_cast<size_t>(v) * 4 + 3], v); // alpha untouched
    }
}

TEST(PosterizePixels, DeepImagesQuantiseEvenAt256Levels) {
    std::vector<uint16_t> pixels{0, 1, 200, 9, 65535, 40000, 129, 77};
    ASSERT_EQ(tavik_posterize_rgba64(pixels.data(), 2, 1, 16, 256), 0);
    for (int c : {0, 1, 2, 4, 5, 6}) {
        EXPECT_EQ(pixels[c] % 257, 0) << c;
    }
    EXPECT_EQ(pixels[2], 257);
    EXPECT_EQ(pixels[3], 9);
    for (int levels : {1, 257}) {
        EXPECT_NE(tavik_posterize_validate(levels), 0);
        EXPECT_EQ(tavik_posterize_rgba64(pixels.data(), 2, 1, 16, levels), 1);
    }
}

struct VignetteMapDeleter {
    void operator()(tavik_vignette_map* m) const { tavik_vignette_map_free(m); }
};
using VignetteMap = std::unique_ptr<tavik_vignette_map, VignetteMapDeleter>;

TEST(VignettePixels, FullDarkeningBlacksOutTheCornersAndBrighteningSaturates) {
    const tavik_vignette_parameters dark{-1.0, 1.0, 0.0, 0.0};
    const tavik_vignette_parameters bright{1.0, 1.0, 0.0, 0.0};
    std::vector<uint8_t> pixels(6 * 4 * 4, 100);
    pixels[4] = 0; // a zero channel next to the corner
    auto brightened = pixels;
    VignetteMap dark_map(tavik_vignette_map_new(6, 4, &dark, 1.0));
    VignetteMap bright_map(tavik_vignette_map_new(6, 4, &bright, 1.0));
    ASSERT_TRUE(dark_map && bright_map);
    ASSERT_EQ(tavik_vignette_rgba(pixels.data(), 6, 4, 24, 0, dark_map.get()), 0);
    ASSERT_EQ(tavik_vignette_rgba(brightened.data(), 6, 4, 24, 0, bright_map.get()), 0);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[3], 100); // alpha
    EXPECT_EQ(brightened[0], 255);
    EXPECT_EQ(brightened[4], 0);
    // The centre pixel is at distance zero: factor 1.
    EXPECT_EQ(pixels[(2 * 6 + 3) * 4], 100);
}

TEST(VignettePixels, RoundnessShapesTheEllipse) {
    const tavik_vignette_parameters round0{-0.5, 0.5, 0.0, 0.5};
    const tavik_vignette_parameters round1{-0.5, 0.5, 1.0, 0.5};
    const tavik_vignette_parameters oval{-0.5, 0.5, 0.9999, 0.5};
    float x0[8], y0[8], x1[8], y1[8], xo[8], yo[8];
    float i0 = 0, i1 = 0, io = 0;
    ASSERT_EQ(tavik_vignette_axes(8, 8, &round0, x0, y0, &i0, 1.0), 0);
    ASSERT_EQ(tavik_vignette_axes(8, 8, &round1, x1, y1, &i1, 1.0), 0);
    ASSERT_EQ(tavik_vignette_axes(8, 8, &oval, xo, yo, &io, 1.0), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(x0[i], x1[i]);
        EXPECT_EQ(y0[i], y1[i]);
        EXPECT_EQ(xo[i], x0[i]);
    }
    EXPECT_EQ(yo[0], 49.0f); // trunc(1.9996 * -4) = -7: rows count twice as far
    EXPECT_EQ(y0[0], 16.0f);
}

TEST(VignettePixels, ValidationAndIdentity) {
    struct Case {
        tavik_vignette_parameters p;
        double aspect;
        int invalid;
    };
    const Case cases[] = {{{0.5, 0.5, -0.0, 0.5}, 1.0, 0},     {{1.5, 0.5, 0.5, 0.5}, 1.0, 1},
                          {{0.5, 0.01, 0.5, 0.5}, 1.0, 1},     {{0.5, 0.5, std::nan(""), 0.5}, 1.0, 1},
                          {{0.5, 0.5, 0.5, 1.01}, 1.0, 1},     {{0.5, 0.5, 0.5, 0.5}, 0.0, 1},
                          {{0.5, 0.5, 0.5, 0.5}, 3e9, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(tavik_vignette_validate(&c.p, c.aspect) != 0, c.invalid != 0) << c.p.amount << " " << c.aspect;
    }
    const tavik_vignette_parameters none{0.0, 0.5, 0.5, 0.5};
    EXPECT_EQ(tavik_vignette_is_identity(&none), 1);
    EXPECT_EQ(tavik_vignette_map_new(4, 4, &none, 1.0), nullptr);
}

} // namespace
