#include "creative_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tavik::module::test {
namespace {

using Workspace = std::unique_ptr<tavik_creative_workspace, decltype(&tavik_creative_workspace_free)>;

Workspace new_workspace() { return Workspace(tavik_creative_workspace_new(), tavik_creative_workspace_free); }

tavik_creative_parameters neutral() { return {0, 0, 0, 1, 0, 0, 0, 0, 0}; }

TEST(CreativePixels, FadedFilmAndShadowTintWorkedValues) {
    auto block = neutral();
    block.faded_film = 1.0;
    uint8_t narrow[8] = {0, 0, 0, 3, 255, 255, 255, 4};
    ASSERT_EQ(tavik_creative_rgba(narrow, 2, 1, 8, nullptr, &block), 0);
    EXPECT_EQ(narrow[0], 38);
    EXPECT_EQ(narrow[4], 217);
    EXPECT_EQ(narrow[3], 3);
    uint16_t wide[4] = {0, 0, 0, 5};
    ASSERT_EQ(tavik_creative_rgba64(wide, 1, 1, 8, nullptr, &block), 0);
    EXPECT_EQ(wide[0], 9830);

    // Black is all shadow: each channel becomes the display encode of the
    // shadow tint, (0.5, -0.25, -0.25) for hue 0 at half strength.
    block = neutral();
    block.shadow_saturation = 0.5;
    uint8_t black[4] = {0, 0, 0, 255};
    ASSERT_EQ(tavik_creative_rgba(black, 1, 1, 4, nullptr, &block), 0);
    EXPECT_EQ(black[0], std::lround(255.0 * std::pow(0.5, 1 / 2.4)));
    EXPECT_EQ(black[1], 0);
    EXPECT_EQ(black[2], 0);
}

// Vibrance scales (c - Y) around the unchanged luma by 1 + v (1 - chroma);
// a colour at the skin hue gets 35 % of the boost a blue of the same
// chroma gets. (ffmpeg's vibrance weighs by 1 + chroma instead, so it is
// no peer here.)
TEST(CreativePixels, VibranceProtectsSkinTones) {
    auto block = neutral();
    block.vibrance = 1.0;
    const double skin[3] = {0.8, 0.55, 0.2}; // hue 35, chroma 0.6
    const double blue[3] = {0.1, 0.1, 0.7};  // hue 240, chroma 0.6
    auto boost = [&](const double* in) {
        uint16_t px[4];
        for (int k = 0; k < 3; ++k) px[k] = static_cast<uint16_t>(std::lround(in[k] * 65535));
        px[3] = 65535;
        double c[3];
        for (int k = 0; k < 3; ++k) c[k] = px[k] / 65535.0;
        EXPECT_EQ(tavik_creative_rgba64(px, 1, 1, 8, nullptr, &block), 0);
        const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        return (px[0] / 65535.0 - y) / (c[0] - y) - 1.0;
    };
    EXPECT_NEAR(boost(blue), 0.4, 1e-3);
    EXPECT_NEAR(boost(skin) / boost(blue), 0.35, 2e-3);
}

std::vector<uint8_t> edge_picture(int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
            const uint8_t v = x < width / 2 ? 60 : 180;
            p[0] = v;
            p[1] = static_cast<uint8_t>(v + 20);
            p[2] = v;
            p[3] = 255;
        }
    }
    return out;
}

TEST(CreativePixels, SharpenRaisesEdgesAndLeavesFlatAreas) {
    auto block = neutral();
    block.sharpen = 2.0;
    Workspace workspace = new_workspace();
    std::vector<uint8_t> picture = edge_picture(16, 6);
    const std::vector<uint8_t> before = picture;
    ASSERT_EQ(tavik_creative_rgba(picture.data(), 16, 6, 64, workspace.get(), &block), 0);
    EXPECT_GE(tavik_creative_workspace_retained_bytes(workspace.get()), 16u * 6u * 6u);
    for (int y = 0; y < 6; ++y) {
        const uint8_t* row = &picture[y * 64];
        const uint8_t* was = &before[y * 64];
        EXPECT_EQ(row[0], was[0]);          // far from the edge
        EXPECT_EQ(row[15 * 4], was[15 * 4]);
        EXPECT_LT(row[7 * 4], was[7 * 4]);  // the dark side darkens
        EXPECT_GT(row[8 * 4], was[8 * 4]);  // the bright side brightens
    }
    // One pixel wide: every horizontal tap is the pixel itself, so a flat
    // column stays as it was.
    std::vector<uint8_t> column = {90, 91, 92, 255, 90, 91, 92, 7, 90, 91, 92, 255};
    const std::vector<uint8_t> column_before = column;
    ASSERT_EQ(tavik_creative_rgba(column.data(), 1, 3, 4, workspace.get(), &block), 0);
    EXPECT_EQ(column, column_before);
}

TEST(CreativePixels, BandsEqualTheWholeImageAndDepthsAgree) {
    auto block = neutral();
    block.sharpen = 1.5;
    block.vibrance = 0.4;
    block.faded_film = 0.3;
    block.saturation = 1.2;
    Workspace workspace = new_workspace();
    const int w = 64;
    const int h = 24;
    std::vector<uint8_t> whole(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>((i * 37 + i / 256 * 11) % 256);
    std::vector<uint8_t> banded = whole;
    std::vector<uint16_t> wide(whole.size());
    for (size_t i = 0; i < whole.size(); ++i) wide[i] = static_cast<uint16_t>(whole[i] * 257);
    ASSERT_EQ(tavik_creative_rgba(whole.data(), w, h, w * 4, workspace.get(), &block), 0);
    for (int pass = 0; pass < 3; ++pass) {
        for (int first : {0, 7, 13}) {
            const int count = first == 0 ? 7 : (first == 7 ? 6 : h - 13);
            const int status =
                pass == 0   ? tavik_creative_rgba_prepare_rows(banded.data(), w, h, w * 4, first, count, workspace.get(), &block)
                : pass == 1 ? tavik_creative_blur_rows(workspace.get(), w, h, first, count)
                            : tavik_creative_rgba_finish_rows(banded.data(), w, h, w * 4, first, count, workspace.get(), &block);
            ASSERT_EQ(status, 0);
        }
    }
    EXPECT_EQ(whole, banded);
    // The same steps on 16-bit codes; the 8-bit luma is rounded to whole
    // codes before the blur, hence two codes at edges.
    ASSERT_EQ(tavik_creative_rgba64(wide.data(), w, h, w * 8, workspace.get(), &block), 0);
    for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_LE(std::abs(whole[i] - (wide[i] + 128) / 257), 2) << i;
    }
}

TEST(CreativePixels, Validation) {
    struct Case {
        double tavik_creative_parameters::*field;
        double value;
    };
    const Case cases[] = {{&tavik_creative_parameters::sharpen, 5.5},
                          {&tavik_creative_parameters::saturation, 2.5},
                          {&tavik_creative_parameters::vibrance, -1.01},
                          {&tavik_creative_parameters::highlight_hue, NAN}};
    for (const Case& c : cases) {
        auto block = neutral();
        block.*c.field = c.value;
        EXPECT_EQ(tavik_creative_validate(&block), 1) << c.value;
        uint8_t px[4] = {1, 2, 3, 4};
        EXPECT_EQ(tavik_creative_rgba(px, 1, 1, 4, nullptr, &block), 1);
        EXPECT_EQ(px[0], 1);
    }
    auto block = neutral();
    block.linear_working = 2;
    EXPECT_EQ(tavik_creative_validate(&block), 1);
    block = neutral();
    block.shadow_hue = 120.0; // a hue without strength is no tint
    EXPECT_NE(tavik_creative_is_identity(&block), 0);
    block.sharpen = 1.0;
    uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_creative_rgba_prepare_rows(px, 1, 1, 4, 0, 1, nullptr, &block), 1); // no sharpen buffers
    Workspace small = new_workspace();
    ASSERT_EQ(tavik_creative_prepare(small.get(), 1, 1, &block), 0);
    EXPECT_EQ(tavik_creative_rgba_prepare_rows(px, 2, 1, 8, 0, 1, small.get(), &block), 1);
    EXPECT_EQ(tavik_creative_rgba_prepare_rows(px, 1, 1, 4, 1, 1, small.get(), &block), 1);
}

} // namespace
} // namespace tavik::module::test
