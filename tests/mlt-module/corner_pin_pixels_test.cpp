#include "corner_pin_pixels.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

constexpr tavik_corner_pin_parameters kIdentity{0, 0, 1, 0, 0, 1, 1, 1};

// A smooth opaque picture (sharp edges would measure the two programs'
// pixel-centre conventions, not the warp).
RgbaImage smooth_picture(int width, int height) {
    const auto result = run_command("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" +
                                    std::to_string(width) + "x" + std::to_string(height) +
                                    " -vf gblur=sigma=2,format=rgba -frames:v 1 -f rawvideo -");
    RgbaImage image;
    if (result.status == 0 && result.output.size() == static_cast<size_t>(width) * height * 4) {
        image = {width, height, std::vector<uint8_t>(result.output.begin(), result.output.end())};
    }
    return image;
}

// ffmpeg's perspective filter sending the picture's corners to `block`.
RgbaImage ffmpeg_perspective(const RgbaImage& source, const tavik_corner_pin_parameters& block) {
    const auto input = scratch_dir() / "perspective_in.rgba";
    FILE* file = std::fopen(input.c_str(), "wb");
    std::fwrite(source.pixels.data(), 1, source.pixels.size(), file);
    std::fclose(file);
    const double w = source.width;
    const double h = source.height;
    char corners[512];
    std::snprintf(corners, sizeof corners, "x0=%.9f:y0=%.9f:x1=%.9f:y1=%.9f:x2=%.9f:y2=%.9f:x3=%.9f:y3=%.9f",
                  block.upper_left_x * w, block.upper_left_y * h, block.upper_right_x * w, block.upper_right_y * h,
                  block.lower_left_x * w, block.lower_left_y * h, block.lower_right_x * w, block.lower_right_y * h);
    const auto result = run_command(
        "ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt rgba -s " + std::to_string(source.width) + "x" +
        std::to_string(source.height) + " -i '" + input.string() + "' -vf format=gbrp,perspective=" + corners +
        ":sense=destination:interpolation=linear,format=rgba -frames:v 1 -f rawvideo -");
    RgbaImage image;
    if (result.status == 0 && result.output.size() == source.pixels.size()) {
        image = {source.width, source.height, std::vector<uint8_t>(result.output.begin(), result.output.end())};
    }
    return image;
}

RgbaImage pinned(const RgbaImage& source, const tavik_corner_pin_parameters& block, int edge_repeat) {
    RgbaImage out = source;
    tavik_corner_pin_context* context = tavik_corner_pin_context_new_guarded(
        source.pixels.data(), source.width, source.height, source.width * 4, 0, &block, edge_repeat);
    EXPECT_NE(context, nullptr);
    if (context != nullptr) {
        EXPECT_EQ(tavik_corner_pin_process_rows(context, out.pixels.data(), source.width * 4, 0, source.height), 0);
        tavik_corner_pin_context_free(context);
    }
    return out;
}

TEST(CornerPin, MatchesFfmpegPerspectiveWithTheSameCorners) {
    const RgbaImage source = smooth_picture(160, 120);
    ASSERT_FALSE(source.pixels.empty());
    const tavik_corner_pin_parameters blocks[] = {
        {0.05, 0.02, 0.97, 0.06, 0.01, 0.95, 0.92, 0.99},
        {-0.1, 0.0, 1.05, -0.05, 0.02, 1.1, 0.98, 0.93},
        {0.1, 0.1, 0.9, 0.1, 0.1, 0.9, 0.9, 0.9},
    };
    for (const auto& block : blocks) {
        // Edge repeat: outside the quad both programs stretch the border.
        const RgbaImage ours = pinned(source, block, 1);
        const RgbaImage theirs = ffmpeg_perspective(source, block);
        ASSERT_FALSE(theirs.pixels.empty());
        EXPECT_GE(psnr_rgb(ours, theirs), 40.0) << block.upper_left_x;
    }
}

TEST(CornerPin, IdentityPassesAndUncoveredAreaTurnsTransparent) {
    RgbaImage image = smooth_picture(32, 24);
    const std::vector<uint8_t> original = image.pixels;
    EXPECT_EQ(tavik_corner_pin_rgba(image.pixels.data(), 32, 24, 32 * 4, &kIdentity), 0);
    EXPECT_EQ(image.pixels, original);
    EXPECT_EQ(tavik_corner_pin_context_new(image.pixels.data(), 32, 24, 32 * 4, 0, &kIdentity), nullptr);
    // Upper right pulled inward: the top right corner is uncovered.
    tavik_corner_pin_parameters block = kIdentity;
    block.upper_right_x = 0.5;
    block.upper_right_y = 0.25;
    EXPECT_EQ(tavik_corner_pin_rgba(image.pixels.data(), 32, 24, 32 * 4, &block), 0);
    const uint8_t* top_right = &image.pixels[(0 * 32 + 31) * 4];
    EXPECT_EQ(top_right[0] | top_right[1] | top_right[2] | top_right[3], 0);
    const uint8_t* lower_left = &image.pixels[(22 * 32 + 1) * 4];
    EXPECT_EQ(lower_left[3], 255);
}

TEST(CornerPin, DegenerateQuadsRenderTransparent) {
    tavik_corner_pin_parameters equal = kIdentity;
    equal.upper_right_x = 0.0; // upper right on upper left
    tavik_corner_pin_parameters crossed = kIdentity;
    crossed.lower_left_x = 1.0; // lower corners swapped: self-intersecting
    crossed.lower_right_x = 0.0;
    for (const auto& block : {equal, crossed}) {
        RgbaImage image = smooth_picture(16, 12);
        EXPECT_EQ(tavik_corner_pin_rgba(image.pixels.data(), 16, 12, 16 * 4, &block), 0);
        for (uint8_t value : image.pixels) {
            ASSERT_EQ(value, 0);
        }
        tavik_corner_pin_geometry geometry{};
        tavik_corner_pin_geometry_prepare(&block, 16, 12, 0, &geometry);
        EXPECT_EQ(geometry.renderable, 0);
        EXPECT_EQ(geometry.inverse_w[2], 0.0);
    }
}

TEST(CornerPin, TransparentNeighboursDoNotDarkenOpaquePixels) {
    // Left half opaque white, right half transparent black; a slight warp
    // interpolates across the border.
    RgbaImage image{16, 4, std::vector<uint8_t>(16 * 4 * 4, 0)};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            std::memset(&image.pixels[(y * 16 + x) * 4], 255, 4);
        }
    }
    const tavik_corner_pin_parameters block{0.03, 0, 1.03, 0, 0.03, 1, 1.03, 1};
    ASSERT_EQ(tavik_corner_pin_rgba(image.pixels.data(), 16, 4, 16 * 4, &block), 0);
    for (int x = 0; x < 16; ++x) {
        const uint8_t* pixel = &image.pixels[(16 + x) * 4];
        if (pixel[3] != 0) {
            EXPECT_EQ(pixel[0], 255) << x;
        }
    }
}

TEST(CornerPin, SixteenBitMatchesEightBitWidened) {
    const RgbaImage source = smooth_picture(24, 16);
    std::vector<uint16_t> deep(source.pixels.size());
    for (size_t i = 0; i < deep.size(); ++i) {
        deep[i] = static_cast<uint16_t>(source.pixels[i] * 257);
    }
    const tavik_corner_pin_parameters block{0.05, 0.02, 0.97, 0.06, 0.01, 0.95, 0.92, 0.99};
    RgbaImage narrow = source;
    ASSERT_EQ(tavik_corner_pin_rgba(narrow.pixels.data(), 24, 16, 24 * 4, &block), 0);
    ASSERT_EQ(tavik_corner_pin_rgba64(deep.data(), 24, 16, 24 * 8, &block), 0);
    for (size_t i = 0; i < deep.size(); ++i) {
        ASSERT_EQ((deep[i] + 128u) / 257u, narrow.pixels[i]) << i;
    }
}

TEST(CornerPin, RefusesBadContexts) {
    std::vector<uint8_t> image(8 * 8 * 8);
    const tavik_corner_pin_parameters block{0.1, 0, 1, 0, 0, 1, 1, 1};
    tavik_corner_pin_parameters outside = block;
    outside.lower_right_x = 2.5;
    struct Case {
        int width;
        int height;
        int stride;
        int is_16bit;
        const tavik_corner_pin_parameters* block;
        int edge_repeat;
    };
    for (const Case& c : {Case{0, 8, 32, 0, &block, 0}, Case{8, 0, 32, 0, &block, 0}, Case{8, 8, 31, 0, &block, 0},
                          Case{8, 8, 63, 1, &block, 0}, Case{8, 8, 65, 1, &block, 0}, Case{8, 8, 32, 2, &block, 0},
                          Case{8, 8, 32, 0, &outside, 0}, Case{8, 8, 32, 0, &block, 2},
                          Case{8, 8, 32, 0, nullptr, 0}, Case{536870912, 1, 2147483647, 0, &block, 0}}) {
        EXPECT_EQ(tavik_corner_pin_context_new_guarded(image.data(), c.width, c.height, c.stride, c.is_16bit, c.block,
                                                       c.edge_repeat),
                  nullptr)
            << c.width << "x" << c.height << " stride " << c.stride;
    }
    // The extended range admits corners the plain range refuses.
    tavik_corner_pin_context* extended = tavik_corner_pin_context_new_extended(image.data(), 8, 8, 32, 0, &outside);
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(tavik_corner_pin_context_retained_bytes(extended) >= 8 * 8 * 4, true);
    EXPECT_NE(tavik_corner_pin_process_rows(extended, image.data(), 32, 4, 5), 0);
    EXPECT_NE(tavik_corner_pin_process_rows(extended, image.data(), 31, 0, 8), 0);
    EXPECT_EQ(tavik_corner_pin_process_rows(extended, image.data(), 32, 4, 4), 0);
    tavik_corner_pin_context_free(extended);
    EXPECT_EQ(tavik_corner_pin_context_retained_bytes(nullptr), 0u);
}

TEST(Basic3d, CardGeometryFollowsTheRotation) {
    tavik_basic_3d_geometry geometry{};
    // Distance 0 scales the card by 1.5 about the centre.
    const tavik_basic_3d_parameters near{0, 0, 0, 0};
    ASSERT_EQ(tavik_basic_3d_prepare_geometry(&near, &geometry), 0);
    EXPECT_DOUBLE_EQ(geometry.corners.upper_left_x, -0.25);
    EXPECT_DOUBLE_EQ(geometry.corners.lower_right_y, 1.25);
    // Whole turns behave as none: the frame passes unchanged.
    RgbaImage image = smooth_picture(16, 12);
    const std::vector<uint8_t> original = image.pixels;
    const tavik_basic_3d_parameters turns{360, -720, 100, 0};
    ASSERT_EQ(tavik_basic_3d_prepare_geometry(&turns, &geometry), 0);
    EXPECT_NE(tavik_corner_pin_is_identity(&geometry.corners), 0);
    EXPECT_EQ(tavik_basic_3d_rgba(image.pixels.data(), 16, 12, 16 * 4, &turns), 0);
    EXPECT_EQ(image.pixels, original);
    // Tilted edge-on, the card collapses to a line: nothing is drawn.
    const tavik_basic_3d_parameters edge_on{90, 0, 100, 0};
    EXPECT_EQ(tavik_basic_3d_rgba(image.pixels.data(), 16, 12, 16 * 4, &edge_on), 0);
    for (size_t i = 3; i < image.pixels.size(); i += 4) {
        ASSERT_EQ(image.pixels[i], 0);
    }
    // Facing the viewer the highlight is too weak to draw (0.0185 < 0.05).
    const tavik_basic_3d_parameters facing{0, 0, 100, 1};
    ASSERT_EQ(tavik_basic_3d_prepare_geometry(&facing, &geometry), 0);
    EXPECT_EQ(geometry.specular_active, 0);
    const tavik_basic_3d_parameters invalid[] = {{0, 0, -1, 0}, {0, 0, 10001, 0}, {360001, 0, 100, 0},
                                                 {0, NAN, 100, 0}, {0, 0, 100, 2}};
    for (const auto& block : invalid) {
        EXPECT_NE(tavik_basic_3d_validate(&block), 0);
        EXPECT_NE(tavik_basic_3d_prepare_geometry(&block, &geometry), 0);
    }
}

TEST(Basic3d, HighlightBrightensOnlyVisiblePixels) {
    // Turned so that the card's normal points at the light.
    const tavik_basic_3d_parameters lit{22, -16, 100, 1};
    tavik_basic_3d_geometry geometry{};
    ASSERT_EQ(tavik_basic_3d_prepare_geometry(&lit, &geometry), 0);
    ASSERT_EQ(geometry.specular_active, 1);
    // Grey with a transparent column through the highlight's centre.
    RgbaImage image{32, 32, std::vector<uint8_t>(32 * 32 * 4, 100)};
    const int centre_column = static_cast<int>(geometry.specular_center_x * 32);
    const int centre_row = static_cast<int>(geometry.specular_center_y * 32);
    for (int y = 0; y < 32; ++y) {
        image.pixels[(y * 32 + centre_column) * 4 + 3] = 0;
    }
    ASSERT_EQ(tavik_basic_3d_specular_rows(image.pixels.data(), 32, 32, 32 * 4, 0, 0, 32, &geometry), 0);
    const uint8_t* hidden = &image.pixels[(centre_row * 32 + centre_column) * 4];
    EXPECT_EQ(hidden[0], 100);
    const uint8_t* beside = &image.pixels[(centre_row * 32 + centre_column + 1) * 4];
    EXPECT_GT(beside[0], 100);
    EXPECT_EQ(beside[3], 100);
    EXPECT_NE(tavik_basic_3d_specular_rows(image.pixels.data(), 32, 32, 32 * 4, 0, 30, 3, &geometry), 0);
}

} // namespace
} // namespace tavik::module::test
