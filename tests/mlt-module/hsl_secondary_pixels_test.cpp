#include "hsl_secondary_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tavik::module::test {
namespace {

using Workspace = std::unique_ptr<tavik_hsl_secondary_workspace, decltype(&tavik_hsl_secondary_workspace_free)>;

tavik_hsl_secondary_parameters defaults() { return {180, 360, 0, 50, 100, 0, 50, 100, 0, 0, 0, 0, 0, 0}; }

struct Pixel {
    uint8_t r, g, b;
};

// The colour `in` becomes through the 8-bit kernel.
Pixel through(const tavik_hsl_secondary_parameters& p, Pixel in) {
    uint8_t px[4] = {in.r, in.g, in.b, 77};
    EXPECT_EQ(tavik_hsl_secondary_rgba(px, 1, 1, 4, &p, nullptr), 0);
    EXPECT_EQ(px[3], 77);
    return {px[0], px[1], px[2]};
}

bool same(Pixel a, Pixel b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(HslSecondaryPixels, SelectionWorkedValues) {
    auto p = defaults();
    p.hue_center = 0;
    p.hue_range = 60;
    p.hue_shift = 120;
    EXPECT_TRUE(same(through(p, {255, 0, 0}), {0, 255, 0}));
    EXPECT_TRUE(same(through(p, {255, 255, 0}), {255, 255, 0})); // 60 degrees away, outside 30
    p.hue_center = 30;                                             // red at exactly half the range
    EXPECT_TRUE(same(through(p, {255, 0, 0}), {0, 255, 0}));

    // The hue distance wraps: 5 degrees is 15 away from 350.
    p = defaults();
    p.hue_center = 350;
    p.lightness_adjustment = 20;
    const Pixel five_degrees = {255, 21, 0};
    p.hue_range = 30;
    EXPECT_FALSE(same(through(p, five_degrees), five_degrees));
    p.hue_range = 28;
    EXPECT_TRUE(same(through(p, five_degrees), five_degrees));

    // Greys have hue 0: outside a band around 180.
    p = defaults();
    p.hue_range = 60;
    p.lightness_adjustment = 50;
    EXPECT_TRUE(same(through(p, {100, 100, 100}), {100, 100, 100}));
    p.hue_center = 0;
    EXPECT_TRUE(same(through(p, {100, 100, 100}), {228, 228, 228}));
}

TEST(HslSecondaryPixels, FeatherBlendsTheCorrection) {
    // Saturation -100 makes a selected pixel grey at its lightness; a pixel
    // in the middle of the feather gets half of it (t = 0.5: weight 0.5).
    auto p = defaults();
    p.saturation_adjustment = -100;
    EXPECT_TRUE(same(through(p, {255, 0, 0}), {128, 128, 128}));
    p.hue_center = 0;
    p.hue_range = 0;
    p.hue_feather = 120; // fades over 60 degrees
    // Hue 30 (orange): half way through the fade.
    const Pixel orange = through(p, {255, 128, 0});
    EXPECT_NEAR(orange.r, (255 + 128) / 2.0, 1.0);
    EXPECT_NEAR(orange.b, 64, 1.0);
}

std::vector<uint8_t> field_with_a_dot(int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < out.size(); i += 4) {
        out[i] = 40; // blue-ish field, hue 240
        out[i + 1] = 40;
        out[i + 2] = 200;
        out[i + 3] = 255;
    }
    uint8_t* dot = &out[(static_cast<size_t>(h / 2) * w + w / 2) * 4];
    dot[0] = 200; // one red pixel
    dot[2] = 40;
    return out;
}

TEST(HslSecondaryPixels, MaskRefinement) {
    auto p = defaults();
    p.hue_center = 0;
    p.hue_range = 40;
    p.lightness_adjustment = 30;
    Workspace workspace(tavik_hsl_secondary_workspace_new(), tavik_hsl_secondary_workspace_free);
    // The median removes an isolated selection.
    p.denoise = 100;
    std::vector<uint8_t> picture = field_with_a_dot(9, 7);
    const std::vector<uint8_t> before = picture;
    ASSERT_EQ(tavik_hsl_secondary_rgba(picture.data(), 9, 7, 36, &p, workspace.get()), 0);
    EXPECT_EQ(picture, before);
    EXPECT_EQ(tavik_hsl_secondary_workspace_retained_bytes(workspace.get()), 4u * 9u * 7u);
    // Without it the dot is corrected; a tiny blur leaves the mask as is.
    p.denoise = 0;
    p.blur = 1;
    float weights[31];
    ASSERT_EQ(tavik_hsl_secondary_blur_weights(&p, weights), 1);
    EXPECT_EQ(weights[0], 0.0f);
    EXPECT_EQ(weights[1], 1.0f);
    std::vector<uint8_t> blurred = field_with_a_dot(9, 7);
    std::vector<uint8_t> plain = blurred;
    ASSERT_EQ(tavik_hsl_secondary_rgba(blurred.data(), 9, 7, 36, &p, workspace.get()), 0);
    auto unrefined = p;
    unrefined.blur = 0;
    ASSERT_EQ(tavik_hsl_secondary_rgba(plain.data(), 9, 7, 36, &unrefined, nullptr), 0);
    EXPECT_EQ(blurred, plain);
    EXPECT_NE(plain, before);
    // A wide blur spreads the dot's correction to its neighbours.
    p.blur = 100;
    ASSERT_EQ(tavik_hsl_secondary_blur_weights(&p, weights), 15);
    std::vector<uint8_t> spread = field_with_a_dot(9, 7);
    ASSERT_EQ(tavik_hsl_secondary_rgba(spread.data(), 9, 7, 36, &p, workspace.get()), 0);
    EXPECT_GT(spread[(3 * 9 + 5) * 4], before[(3 * 9 + 5) * 4]);
    // One pixel wide: replicated edges, no reads outside the column.
    std::vector<uint8_t> column = {200, 40, 40, 255, 40, 40, 200, 255, 200, 40, 40, 255};
    p.denoise = 50;
    EXPECT_EQ(tavik_hsl_secondary_rgba(column.data(), 1, 3, 4, &p, workspace.get()), 0);
    // A refinement without mask planes is refused.
    EXPECT_EQ(tavik_hsl_secondary_rgba(column.data(), 1, 3, 4, &p, nullptr), 1);
}

TEST(HslSecondaryPixels, DepthsAgreeAndValidation) {
    auto p = defaults();
    p.hue_center = 200;
    p.hue_range = 90;
    p.hue_feather = 60;
    p.saturation_range = 80;
    p.saturation_feather = 20;
    p.hue_shift = -40;
    p.saturation_adjustment = 30;
    p.lightness_adjustment = -10;
    std::vector<uint8_t> narrow(256 * 64 * 4);
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<uint8_t>((i * 29 + i / 1024 * 7) % 256);
    std::vector<uint16_t> wide(narrow.size());
    for (size_t i = 0; i < narrow.size(); ++i) wide[i] = static_cast<uint16_t>(narrow[i] * 257);
    ASSERT_EQ(tavik_hsl_secondary_rgba(narrow.data(), 256, 64, 1024, &p, nullptr), 0);
    ASSERT_EQ(tavik_hsl_secondary_rgba64(wide.data(), 256, 64, 2048, &p, nullptr), 0);
    for (size_t i = 0; i < narrow.size(); ++i) {
        ASSERT_LE(std::abs(narrow[i] - (wide[i] + 128) / 257), 1) << i;
    }
    struct Case {
        double tavik_hsl_secondary_parameters::*field;
        double value;
    };
    const Case cases[] = {{&tavik_hsl_secondary_parameters::hue_center, 361},
                          {&tavik_hsl_secondary_parameters::saturation_range, -1},
                          {&tavik_hsl_secondary_parameters::hue_shift, 180.5},
                          {&tavik_hsl_secondary_parameters::blur, NAN}};
    for (const Case& c : cases) {
        auto bad = defaults();
        bad.*c.field = c.value;
        EXPECT_EQ(tavik_hsl_secondary_validate(&bad), 1) << c.value;
        uint8_t px[4] = {1, 2, 3, 4};
        EXPECT_EQ(tavik_hsl_secondary_rgba(px, 1, 1, 4, &bad, nullptr), 1);
    }
    EXPECT_NE(tavik_hsl_secondary_is_identity(&p), 1);
    auto identity = defaults();
    identity.hue_center = 10;
    identity.denoise = 40;
    EXPECT_EQ(tavik_hsl_secondary_is_identity(&identity), 1);
    uint16_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(tavik_hsl_secondary_rgba64(px, 1, 1, 8, &identity, nullptr), 0);
    EXPECT_EQ(tavik_hsl_secondary_rgba64(px, 1, 1, 7, &identity, nullptr), 1);
}

} // namespace
} // namespace tavik::module::test
