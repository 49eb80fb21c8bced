#include "preview/descriptor/spatial_transform_wire.hpp"

#include <gtest/gtest.h>

#include "preview/descriptor/active_layer.hpp"
#include "preview/text_types.hpp"
#include "types/spatial/transform.hpp"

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

// Quantising the clip transform: neutral parts, saturation and clamps.
TEST(SpatialTransformWire, ExtractsTheClipTransformAtATime) {
    using types::DimensionValue;
    const auto scale = [](double w, double h) {
        return types::AnimatableValue<types::Scale>{types::Static<types::Scale>{{DimensionValue::percent(w * 100),
                                                                                  DimensionValue::percent(h * 100)}}};
    };
    const auto crop = [](double x, double w) {
        return types::AnimatableValue<types::CropRect>{types::Static<types::CropRect>{
            {DimensionValue::percent(x * 100), DimensionValue::percent(0), DimensionValue::percent(w * 100),
             DimensionValue::percent(100)}}};
    };
    const struct {
        const char* what;
        types::SpatialOps ops;
        SpatialTransformWire expected;
    } cases[] = {
        {"nothing set is the identity", {}, {}},
        {"scale 0", {.scale = scale(0, -1)}, {0, 0, 0, 5000, 5000, 0, 0, 0, 0, 10000, 10000}},
        {"scale beyond the range", {.scale = scale(1e6, 1)}, {0, 4294967295u, 10000, 5000, 5000, 0, 0, 0, 0, 10000, 10000}},
        {"crop clamped", {.crop = crop(-0.2, 1.3)}, {0, 10000, 10000, 5000, 5000, 0, 0, 0, 0, 10000, 10000}},
        {"rotation rounds half away from zero",
         {.rotation = types::AnimatableValue<double>{types::Static<double>{-0.0625}}},
         {-63, 10000, 10000, 5000, 5000, 0, 0, 0, 0, 10000, 10000}},
        {"position from the centre, pixels of the canvas",
         {.position = types::AnimatableValue<types::Position>{
              types::Static<types::Position>{{DimensionValue::px(480), DimensionValue::percent(25)}}}},
         {0, 10000, 10000, 5000, 5000, 250000, -250000, 0, 0, 10000, 10000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_spatial_wire_at(c.ops, 1920, 1080, 0.0), c.expected) << c.what;
    }
    // Keyframes are sampled at the clip time.
    types::SpatialOps moving;
    moving.rotation = types::Animated<double>{{{types::Time{0, 1}, 0.0, {}}, {types::Time{2, 1}, 90.0, {}}}};
    EXPECT_EQ(extract_spatial_wire_at(moving, 1920, 1080, 1.0).rotation_mdeg, 45000);
}

}  // namespace
}  // namespace tavik::preview::descriptor
