#include "preview/gpu/chrome_pass.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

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
