#include "preview/gpu/chrome_pass.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "preview/gpu/blit_shader.hpp"

namespace tavik::preview::gpu {
namespace {

DragChromeSpec square() { return {{{110, 110}, {150, 110}, {150, 150}, {110, 150}}, {130, 130}, {130, 80}}; }
PreviewBounds monitor() { return {100, 100, 200, 100, 1, {}, {}, 1, {}}; }

TEST(SpatialChrome, DrawnOnlyForUsableGeometry) {
    EXPECT_TRUE(spatial_chrome_uniforms(square(), monitor(), {200, 100}, false));
    DragChromeSpec three = square();
    three.corners.pop_back();
    EXPECT_FALSE(spatial_chrome_uniforms(three, monitor(), {200, 100}, false));
    DragChromeSpec nan = square();
    nan.anchor.x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(spatial_chrome_uniforms(nan, monitor(), {200, 100}, false));
    PreviewBounds flat = monitor();
    flat.width = 0;
    EXPECT_FALSE(spatial_chrome_uniforms(square(), flat, {200, 100}, false));
    EXPECT_FALSE(spatial_chrome_uniforms(square(), monitor(), {0, 100}, false));

    const auto u = spatial_chrome_uniforms(square(), monitor(), {400, 200}, true);
    ASSERT_TRUE(u);
    EXPECT_NEAR(u->blue.x, 0.0637f, 1e-4);
    EXPECT_NEAR(u->blue.y, 0.1626f, 1e-4);
    EXPECT_NEAR(u->dark.x, 0.0060f, 1e-4);
    EXPECT_NEAR(u->dark.z, 0.0134f, 1e-4);
    EXPECT_EQ(u->css_per_pixel.x, 0.5f);
    EXPECT_EQ(u->corners01.x, 10.0f);  // relative to the monitor's top left
}

TEST(SpatialChrome, HandlesOutlineAndEmptySpace) {
    const auto u = *spatial_chrome_uniforms(square(), monitor(), {200, 100}, false);
    // A corner handle: opaque, blue inside its dark rim.
    const Rgba corner = spatial_chrome_fragment(u, 10, 10);
    EXPECT_EQ(corner.a, 1.0f);
    EXPECT_NEAR(corner.b, 1.0f, 1e-5);
    // The dashed top edge: 6 px drawn every 10 px.
    EXPECT_GT(spatial_chrome_fragment(u, 35, 10).a, 0.9f);   // along 25: dash 20..26
    EXPECT_LT(spatial_chrome_fragment(u, 38, 10).a, 0.1f);   // along 28: gap 26..30
    EXPECT_EQ(spatial_chrome_fragment(u, 180, 90).a, 0.0f);  // far from everything
    // The rotate handle's disc, and its stem from the top edge's midpoint.
    EXPECT_EQ(spatial_chrome_fragment(u, 30, -20).a, 1.0f);
    EXPECT_GT(spatial_chrome_fragment(u, 30, -5).a, 0.9f);
    EXPECT_EQ(spatial_chrome_fragment(u, 36, -5).a, 0.0f);
}

// The pass leaves out tiles far from the chrome; every pixel must still be
// what blending each pixel's fragment gives, at any scale and angle.
TEST(SpatialChrome, TheDrawnPassIsEveryPixelsFragmentBlended) {
    const struct {
        const char* name;
        DragChromeSpec chrome;
        Size target;
    } cases[] = {
        {"square at twice the density", square(), {400, 200}},
        {"rotated, reaching past the edges",
         {{{90, 140}, {200, 60}, {280, 170}, {170, 250}}, {185, 155}, {150, 40}},
         {200, 100}},
        {"tiny, at a third of the density", {{{150, 140}, {154, 140}, {154, 143}, {150, 143}}, {152, 141}, {152, 120}},
         {67, 33}},
    };
    for (const auto& c : cases) {
        const auto u = spatial_chrome_uniforms(c.chrome, monitor(), c.target, false);
        ASSERT_TRUE(u) << c.name;
        std::vector<std::uint8_t> drawn(std::size_t{c.target.width} * c.target.height * 4);
        for (std::size_t i = 0; i < drawn.size(); ++i) drawn[i] = static_cast<std::uint8_t>(i * 7);
        std::vector<std::uint8_t> expected = drawn;
        draw_spatial_chrome(*u, {drawn.data(), c.target.width, c.target.height});
        int covered = 0;
        for (std::uint32_t y = 0; y < c.target.height; ++y) {
            for (std::uint32_t x = 0; x < c.target.width; ++x) {
                const Rgba f = spatial_chrome_fragment(*u, x + 0.5f, y + 0.5f);
                if (f.a <= 0) continue;
                ++covered;
                std::uint8_t* p = expected.data() + (std::size_t{y} * c.target.width + x) * 4;
                const float keep = 1 - f.a;
                p[2] = to_unorm8(f.r * f.a + p[2] / 255.0f * keep);
                p[1] = to_unorm8(f.g * f.a + p[1] / 255.0f * keep);
                p[0] = to_unorm8(f.b * f.a + p[0] / 255.0f * keep);
                p[3] = to_unorm8(f.a + p[3] / 255.0f * keep);
            }
        }
        EXPECT_GT(covered, 0) << c.name;
        EXPECT_TRUE(drawn == expected) << c.name;
    }
}

}  // namespace
}  // namespace tavik::preview::gpu

namespace tavik::preview::gpu {
namespace {

CaptionSelectionChrome selected_box() {
    CaptionSelectionChrome c;
    c.visible = true;
    c.x = 20;
    c.y = 20;
    c.width = 50;
    c.height = 40;
    c.pivot_x = c.pivot_y = 50;
    c.perspective_distance = 100;
    return c;
}

TEST(CaptionChrome, AxisAlignedDashedBoxWithHandles) {
    EXPECT_FALSE(caption_chrome_uniforms(CaptionSelectionChrome{}, {100, 100}, {100, 100}, {1, 0, 0}));
    const auto u = caption_chrome_uniforms(selected_box(), {100, 100}, {100, 100}, {1, 0, 0});
    ASSERT_TRUE(u);
    EXPECT_FLOAT_EQ(u->line_half_x, 0.015f);
    const struct {
        float x, y;
        bool drawn;
    } cases[] = {
        {0.2f, 0.25f, true},    // left edge, a dash
        {0.2f, 0.31f, false},   // left edge, a gap
        {0.2f, 0.2f, true},     // corner handle
        {0.7f, 0.4f, true},     // right edge's middle handle
        {0.45f, 0.4f, false},   // inside the box
        {0.9f, 0.9f, false},    // outside
    };
    for (const auto& c : cases) EXPECT_EQ(caption_chrome_fragment(*u, c.x, c.y).a == 1.0f, c.drawn) << c.x << "," << c.y;

    CaptionSelectionChrome edge_on = selected_box();
    edge_on.rotation_x_deg = 90;  // seen edge-on: nothing to draw
    const auto flat = caption_chrome_uniforms(edge_on, {100, 100}, {100, 100}, {1, 0, 0});
    ASSERT_TRUE(flat);
    for (const auto& c : cases) EXPECT_EQ(caption_chrome_fragment(*flat, c.x, c.y).a, 0.0f);
}

}  // namespace
}  // namespace tavik::preview::gpu
