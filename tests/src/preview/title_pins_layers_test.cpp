#include <gtest/gtest.h>

#include <cmath>

#include "preview/text_layer.hpp"
#include "preview/title_pins.hpp"
#include "src/preview/text_raster/fixture_fonts.hpp"

namespace tavik::preview {
namespace {

using descriptor::ActiveLayer;
using descriptor::ActiveShapeLayer;
using descriptor::ActiveTextLayerItem;
using types::clip::ResponsivePin;
using types::clip::ResponsivePinReference;

constexpr std::uint32_t W = 1000, H = 1000;

// A shape whose bitmap is (w + 2) × (h + 2), centred at canvas pixel (x, y).
ActiveShapeLayer shape(float w, float h, double x, double y) {
    ActiveShapeLayer s;
    s.id = utils::Uuid::v4();
    s.width = w - 2;
    s.height = h - 2;
    s.position_x = float(x / W - 0.5);
    s.position_y = float(y / H - 0.5);
    return s;
}

const ActiveShapeLayer& as_shape(const ActiveLayer& layer) { return std::get<ActiveShapeLayer>(layer); }

ResponsivePin pin_of(const std::vector<ActiveLayer>& layers, std::size_t child, std::size_t parent, bool top,
                     bool bottom, bool left, bool right) {
    const utils::Uuid c = descriptor::layer_id(layers[child]);
    const utils::Uuid p = descriptor::layer_id(layers[parent]);
    return ResponsivePin{c, p, top, bottom, left, right, capture_pin_reference(layers, c, p, W, H)};
}

TEST(LayerPins, MetricsOfShapesAndText) {
    text_raster::testing::use_fixture_fonts();
    ActiveShapeLayer s = shape(200, 100, 250, 750);
    s.spatial_scale_x = 2;
    s.rotation = 15;
    EXPECT_EQ(layer_metrics(s, W, H), (LayerMetrics{250, 750, 200, 100, 2, 1, 15}));
    s.stroke_position = StrokePosition::Outer;
    s.stroke_width = 4;
    EXPECT_EQ(layer_metrics(s, W, H)->width, 208);  // the stroke's margin
    s.width = NAN;
    EXPECT_FALSE(layer_metrics(s, W, H));

    ActiveTextLayerItem text{utils::Uuid::v4(), {}};
    text.layer.content = "Pinned";
    text.layer.font_family = "DejaVu Sans";
    text.layer.font_size = 40;
    auto bitmap = rasterize_caption_bitmap(text.layer, 1.0f);
    ASSERT_TRUE(bitmap);
    const auto m = layer_metrics(text, W, H);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->width, bitmap->width);
    EXPECT_EQ(m->height, bitmap->height);
    EXPECT_EQ(m->center_x, 500);
}

TEST(LayerPins, ReferenceNeedsBothLayersMeasured) {
    std::vector<ActiveLayer> layers{shape(100, 50, 470, 500), shape(200, 100, 500, 500)};
    auto r = capture_pin_reference(layers, descriptor::layer_id(layers[0]), descriptor::layer_id(layers[1]), W, H);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->child_center_x, 470, 1e-3);  // through the f32 position
    r->child_center_x = 470;
    EXPECT_EQ(r, (ResponsivePinReference{470, 500, 100, 50, 500, 500, 200, 100, 1, 1, 0}));
    EXPECT_FALSE(capture_pin_reference(layers, utils::Uuid::v4(), descriptor::layer_id(layers[1]), W, H));
    std::get<ActiveShapeLayer>(layers[1]).width = 0;
    EXPECT_FALSE(capture_pin_reference(layers, descriptor::layer_id(layers[0]), descriptor::layer_id(layers[1]), W, H));
}

TEST(LayerPins, EdgesKeepTheirMarginsWhenTheParentGrows) {
    struct Case {
        bool top, bottom, left, right;
        float width, height;  // the child's bitmap after the pin
        double x, y;          // its centre
    };
    // Child 100 × 50 at (470, 500) inside a 200 × 100 parent at (500, 500):
    // margins 20 left, 80 right, 25 top and bottom. The parent then grows to
    // 400 × 100, its centre kept.
    const Case cases[] = {
        {true, true, true, true, 300, 50, 470, 500},
        {false, false, true, false, 100, 50, 370, 500},
        {false, false, false, true, 100, 50, 570, 500},
        {false, false, false, false, 100, 50, 470, 500},
    };
    for (const Case& c : cases) {
        std::vector<ActiveLayer> layers{shape(100, 50, 470, 500), shape(200, 100, 500, 500)};
        const ResponsivePin pin = pin_of(layers, 0, 1, c.top, c.bottom, c.left, c.right);
        std::get<ActiveShapeLayer>(layers[1]).width = 398;
        apply_responsive_pins(layers, {pin}, W, H);
        const ActiveShapeLayer& child = as_shape(layers[0]);
        EXPECT_FLOAT_EQ(child.width + 2, c.width) << c.left << c.right;
        EXPECT_FLOAT_EQ(child.height + 2, c.height);
        EXPECT_NEAR((child.position_x + 0.5) * W, c.x, 1e-3) << c.left << c.right;
        EXPECT_NEAR((child.position_y + 0.5) * H, c.y, 1e-3);
        EXPECT_FLOAT_EQ(child.spatial_scale_x, 1);
    }
}

TEST(LayerPins, UnpinnedChildFollowsTheParentsScaleAndTurn) {
    std::vector<ActiveLayer> layers{shape(100, 50, 470, 500), shape(200, 100, 500, 500)};
    const ResponsivePin pin = pin_of(layers, 0, 1, false, false, false, false);
    auto& parent = std::get<ActiveShapeLayer>(layers[1]);
    parent.spatial_scale_x = 2;
    parent.spatial_scale_y = 2;
    parent.rotation = 90;
    apply_responsive_pins(layers, {pin}, W, H);
    const ActiveShapeLayer& child = as_shape(layers[0]);
    // The offset (−30, 0) doubled and turned 90°: (0, −60).
    EXPECT_NEAR((child.position_x + 0.5) * W, 500, 1e-3);
    EXPECT_NEAR((child.position_y + 0.5) * H, 440, 1e-3);
    EXPECT_FLOAT_EQ(child.spatial_scale_x, 2);
    EXPECT_FLOAT_EQ(child.spatial_scale_y, 2);
    EXPECT_FLOAT_EQ(child.rotation, 90);

    // A reference with parent scale 0 counts as ratio 1.
    std::vector<ActiveLayer> zero{shape(100, 50, 470, 500), shape(200, 100, 500, 500)};
    ResponsivePin zero_pin = pin_of(zero, 0, 1, false, false, false, false);
    zero_pin.reference->parent_scale_x = 0;
    std::get<ActiveShapeLayer>(zero[1]).spatial_scale_x = 3;
    apply_responsive_pins(zero, {zero_pin}, W, H);
    EXPECT_FLOAT_EQ(as_shape(zero[0]).spatial_scale_x, 1);
}

TEST(LayerPins, ParentsFirstCyclesAndIgnoredPins) {
    // Grandchild, child, parent in that order; the parent moves 100 right.
    std::vector<ActiveLayer> chain{shape(20, 20, 420, 500), shape(100, 50, 470, 500), shape(200, 100, 500, 500)};
    const std::vector<ResponsivePin> pins{pin_of(chain, 0, 1, false, false, true, false),
                                          pin_of(chain, 1, 2, false, false, true, false)};
    std::get<ActiveShapeLayer>(chain[2]).position_x += 0.1f;
    apply_responsive_pins(chain, pins, W, H);
    EXPECT_NEAR((as_shape(chain[1]).position_x + 0.5) * W, 570, 1e-3);
    EXPECT_NEAR((as_shape(chain[0]).position_x + 0.5) * W, 520, 1e-3);

    // Two layers pinned to each other: the second reached stays; a self pin changes nothing.
    std::vector<ActiveLayer> cycle{shape(100, 50, 470, 500), shape(200, 100, 500, 500)};
    std::vector<ResponsivePin> both{pin_of(cycle, 0, 1, false, false, true, false),
                                    pin_of(cycle, 1, 0, false, false, true, false)};
    std::get<ActiveShapeLayer>(cycle[0]).position_x += 0.05f;
    std::get<ActiveShapeLayer>(cycle[1]).position_x += 0.1f;
    const auto before = cycle;
    apply_responsive_pins(cycle, both, W, H);
    EXPECT_EQ(cycle[1], before[1]);
    EXPECT_NEAR((as_shape(cycle[0]).position_x + 0.5) * W, 570, 1e-3);
    std::vector<ActiveLayer> self{shape(100, 50, 470, 500)};
    const auto self_before = self;
    apply_responsive_pins(self, {pin_of(self, 0, 0, true, true, true, true)}, W, H);
    EXPECT_EQ(self, self_before);

    // Only the first pin of a layer counts; a pin without a reference does nothing.
    std::vector<ActiveLayer> layers{shape(100, 50, 470, 500), shape(200, 100, 500, 500)};
    ResponsivePin blank = pin_of(layers, 0, 1, false, false, true, false);
    blank.reference.reset();
    const ResponsivePin later = pin_of(layers, 0, 1, false, false, true, false);
    std::get<ActiveShapeLayer>(layers[1]).position_x += 0.1f;
    const ActiveLayer child_before = layers[0];
    apply_responsive_pins(layers, {blank, later}, W, H);
    EXPECT_EQ(layers[0], child_before);

    // A canvas of no size resizes but does not place.
    std::vector<ActiveLayer> flat{shape(100, 50, 470, 500), shape(200, 100, 500, 500)};
    const ResponsivePin stretch = pin_of(flat, 0, 1, true, true, true, true);
    std::get<ActiveShapeLayer>(flat[1]).width = 398;
    const float x_before = as_shape(flat[0]).position_x;
    apply_responsive_pins(flat, {stretch}, 0, H);
    EXPECT_EQ(as_shape(flat[0]).position_x, x_before);
}

}  // namespace
}  // namespace tavik::preview
