#include "preview/descriptor/spatial_transform_wire.hpp"

#include <gtest/gtest.h>

#include "preview/descriptor/active_layer.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::descriptor {
namespace {

TEST(SpatialTransformWire, WritesItsElevenKeysInOrderAndReadsThemBack) {
    const SpatialTransformWire wire{-45000, 15000, 5000, 2500, 7500, -250000, 125000, 100, 200, 9000, 8000};
    const auto text = json::to_text(wire);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"rotation_mdeg":-45000,"scale_x_q":15000,"scale_y_q":5000,"anchor_x_q":2500,)"
              R"("anchor_y_q":7500,"translate_x_uv_q":-250000,"translate_y_uv_q":125000,"crop_x_q":100,)"
              R"("crop_y_q":200,"crop_width_q":9000,"crop_height_q":8000})");
    const auto back = json::from_text<SpatialTransformWire>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, wire);
    EXPECT_FALSE(json::from_text<SpatialTransformWire>(R"({"rotation_mdeg":0,"scale_x_q":-1})"));
}

TEST(SpatialTransformWire, DecodesIntoTheTextLayersSpatialGroup) {
    ActiveTextLayer layer;
    apply_spatial_wire({-45000, 15000, 5000, 2500, 7500, -250000, 125000, 100, 200, 9000, 8000}, layer);
    EXPECT_FLOAT_EQ(layer.rotation, -45.0f);
    EXPECT_FLOAT_EQ(layer.spatial_scale_x, 1.5f);
    EXPECT_FLOAT_EQ(layer.spatial_scale_y, 0.5f);
    EXPECT_FLOAT_EQ(layer.anchor_x, 0.25f);
    EXPECT_FLOAT_EQ(layer.anchor_y, 0.75f);
    EXPECT_FLOAT_EQ(layer.position_x, -0.25f);
    EXPECT_FLOAT_EQ(layer.position_y, 0.125f);
    EXPECT_FLOAT_EQ(layer.crop_x, 0.01f);
    EXPECT_FLOAT_EQ(layer.crop_y, 0.02f);
    EXPECT_FLOAT_EQ(layer.crop_width, 0.9f);
    EXPECT_FLOAT_EQ(layer.crop_height, 0.8f);
    // The default wire is the identity the default layer already holds.
    ActiveTextLayer identity;
    apply_spatial_wire({}, identity);
    EXPECT_EQ(identity, ActiveTextLayer{});
}

TEST(ActiveLayer, BothKindsAnswerTheirId) {
    const auto a = utils::Uuid::v4();
    const auto b = utils::Uuid::v4();
    const ActiveLayer text = ActiveTextLayerItem{a, {}};
    const ActiveLayer shape = ActiveShapeLayer{.id = b, .width = 100, .height = 50};
    EXPECT_EQ(layer_id(text), a);
    EXPECT_EQ(layer_id(shape), b);
}

}  // namespace
}  // namespace tavik::preview::descriptor
