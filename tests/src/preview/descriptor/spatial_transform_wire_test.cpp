#include "preview/descriptor/spatial_transform_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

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


// The quantisation's remaining corners: units, halves away from zero, and a
// frame dimension of 0 against pixel values.
TEST(SpatialTransformWire, QuantisesUnitsHalvesAndAZeroSizedFrame) {
    using types::DimensionValue;
    using SW = SpatialTransformWire;
    const auto position = [](DimensionValue x, DimensionValue y) {
        return types::AnimatableValue<types::Position>{types::Static<types::Position>{{x, y}}};
    };
    const auto scale = [](DimensionValue w, DimensionValue h) {
        return types::AnimatableValue<types::Scale>{types::Static<types::Scale>{{w, h}}};
    };
    const auto rotation = [](double degrees) {
        return types::AnimatableValue<double>{types::Static<double>{degrees}};
    };
    const auto crop = [](DimensionValue x, DimensionValue w) {
        return types::AnimatableValue<types::CropRect>{
            types::Static<types::CropRect>{{x, DimensionValue::percent(0), w, DimensionValue::percent(100)}}};
    };
    const struct {
        const char* what;
        types::SpatialOps ops;
        std::uint32_t width, height;
        SW expected;
    } cases[] = {
        {"60 by 50 percent", {.position = position(DimensionValue::percent(60), DimensionValue::percent(50))}, 1920, 1080,
         {0, 10000, 10000, 5000, 5000, 100000, 0, 0, 0, 10000, 10000}},
        {"96 px of 1920", {.position = position(DimensionValue::px(96), DimensionValue::px(0))}, 1920, 1080,
         {0, 10000, 10000, 5000, 5000, 50000, 0, 0, 0, 10000, 10000}},
        {"scale 150 and -10 percent", {.scale = scale(DimensionValue::percent(150), DimensionValue::percent(-10))}, 1920,
         1080, {0, 15000, 0, 5000, 5000, 0, 0, 0, 0, 10000, 10000}},
        {"rotation 12.3456", {.rotation = rotation(12.3456)}, 1920, 1080, {12346, 10000, 10000, 5000, 5000, 0, 0, 0, 0, 10000, 10000}},
        {"rotation +0.0625", {.rotation = rotation(0.0625)}, 1920, 1080, {63, 10000, 10000, 5000, 5000, 0, 0, 0, 0, 10000, 10000}},
        {"rotation not a number", {.rotation = rotation(std::nan(""))}, 1920, 1080, {}},
        {"rotation saturates", {.rotation = rotation(-1e300)}, 1920, 1080,
         {std::numeric_limits<std::int32_t>::min(), 10000, 10000, 5000, 5000, 0, 0, 0, 0, 10000, 10000}},
        {"pixel translation on a zero frame", {.position = position(DimensionValue::px(96), DimensionValue::px(-5))}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_spatial_wire_at(c.ops, c.width, c.height, 0.0), c.expected) << c.what;
    }
    // Pixel scale and crop parts against a frame dimension of 0 end at 0 or
    // at their clamped limit, never anywhere between.
    const auto zero_scale =
        extract_spatial_wire_at({.scale = scale(DimensionValue::px(96), DimensionValue::px(0))}, 0, 0, 0.0);
    for (const std::uint32_t q : {zero_scale.scale_x_q, zero_scale.scale_y_q}) {
        EXPECT_TRUE(q == 0 || q == 4294967295u) << q;
    }
    const auto zero_crop =
        extract_spatial_wire_at({.crop = crop(DimensionValue::px(10), DimensionValue::px(0))}, 0, 0, 0.0);
    for (const std::uint32_t q : {zero_crop.crop_x_q, zero_crop.crop_width_q}) {
        EXPECT_TRUE(q == 0 || q == 10000u) << q;
    }
    // Keyframes in different units interpolate as fractions: 0 px to 100
    // percent of a 1000 px frame is half the frame at the middle.
    types::SpatialOps mixed;
    mixed.scale = types::Animated<types::Scale>{
        {{types::Time{0, 1}, {DimensionValue::px(0), DimensionValue::percent(100)}, {}},
         {types::Time{2, 1}, {DimensionValue::percent(100), DimensionValue::percent(100)}, {}}}};
    EXPECT_EQ(extract_spatial_wire_at(mixed, 1000, 1000, 1.0).scale_x_q, 5000u);
    // A keyframed component without keyframes keeps the sampler's defaults.
    types::SpatialOps empty;
    empty.crop = types::Animated<types::CropRect>{};
    empty.anchor = types::Animated<types::Position>{};
    EXPECT_EQ(extract_spatial_wire_at(empty, 1920, 1080, 0.5), SW{});
}

}  // namespace
}  // namespace tavik::preview::descriptor
