#include "preview/descriptor/clip_layers.hpp"

#include <gtest/gtest.h>

namespace tavik::preview::descriptor {
namespace {

using types::DimensionValue;

const utils::Uuid kClip = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-0000000000d1");
const utils::Uuid kText = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-0000000000d2");
const utils::Uuid kShape = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-0000000000d3");

types::Position at(double x, double y) { return {DimensionValue::percent(x), DimensionValue::percent(y)}; }

TEST(TitleClipLayers, ExtraLayersComeFirstSampledAtTheClipTime) {
    types::clip::TextClip clip;
    clip.id = kClip;
    clip.timeline_in = {10, 1};
    clip.timeline_out = {12, 1};
    clip.content = "Own";
    clip.font_family = "DejaVu Sans";
    clip.font_size = 30;
    clip.font_color = "#ff0000";
    clip.position = types::Static<types::Position>{at(50, 50)};
    clip.opacity = types::Animated<double>{{{{0, 1}, 0.0, {}}, {{2, 1}, 1.0, {}}}};
    clip.scale = types::Static<types::Scale>{{DimensionValue::percent(200), DimensionValue::percent(50)}};
    clip.rotation = types::Static<double>{15.0};
    clip.motion = types::clip::TextMotion{};
    types::clip::TextLayer text;
    text.id = kText;
    text.content = "Extra";
    text.font_size = 20;
    text.position = types::Animated<types::Position>{{{{0, 1}, at(0, 50), {}}, {{2, 1}, at(100, 50), {}}}};
    text.opacity = types::Static<double>{1.0};
    text.scale = clip.scale;
    text.rotation = types::Static<double>{0.0};
    types::clip::ShapeLayer shape;
    shape.id = kShape;
    shape.width = 30;
    shape.height = 10;
    shape.fill_color = "#00ff00";
    shape.position = types::Static<types::Position>{at(25, 75)};
    shape.opacity = types::Static<double>{2.0};  // drawn clamped
    shape.rotation = types::Static<double>{0.0};
    clip.layers = {text, shape};

    const auto layers = title_clip_to_raw_active_layers_at(clip, 200, 100, 0.0, 1.0);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layer_id(layers[0]), kText);
    EXPECT_EQ(layer_id(layers[1]), kShape);
    EXPECT_EQ(layer_id(layers[2]), kClip);

    const auto& extra = std::get<ActiveTextLayerItem>(layers[0]).layer;
    EXPECT_FLOAT_EQ(extra.position_x, 0.0f);  // half way from -0.5 to 0.5
    const auto& plate = std::get<ActiveShapeLayer>(layers[1]);
    EXPECT_FLOAT_EQ(plate.position_x, -0.25f);
    EXPECT_FLOAT_EQ(plate.position_y, 0.25f);
    EXPECT_FLOAT_EQ(plate.opacity, 1.0f);
    ASSERT_TRUE(plate.fill);
    const auto& own = std::get<ActiveTextLayerItem>(layers[2]);
    EXPECT_FALSE(own.caption);
    EXPECT_FLOAT_EQ(own.layer.opacity, 0.5f);
    EXPECT_FLOAT_EQ(own.layer.spatial_scale_x, 2.0f);
    EXPECT_FLOAT_EQ(own.layer.spatial_scale_y, 0.5f);
    EXPECT_FLOAT_EQ(own.layer.rotation, 15.0f);
    ASSERT_TRUE(own.layer.motion);
    EXPECT_FLOAT_EQ(own.layer.motion->sample_time, 1.0f);
    EXPECT_FLOAT_EQ(own.layer.motion->clip_length, 2.0f);
}

TEST(CaptionClipLayer, IsMarkedAndAnchoredByItsVerticalAnchor) {
    types::clip::CaptionClip clip;
    clip.id = kClip;
    clip.timeline_out = {1, 1};
    clip.content = "Said";
    clip.font_size = 40;
    clip.font_color = "#ffffffff";
    clip.vertical_anchor = 1.0f;
    clip.wrap_width_percent = 50;
    clip.position = types::Static<types::Position>{at(50, 90)};
    const auto layer = caption_clip_to_active_layer_at_dimensions(clip, 400, 200, 0.0, 0.5);
    const auto& item = std::get<ActiveTextLayerItem>(layer);
    EXPECT_TRUE(item.caption);
    EXPECT_TRUE(item.pixel_pivot);
    EXPECT_TRUE(item.layer.caption_layout);
    EXPECT_FLOAT_EQ(item.layer.anchor_y, 1.0f);
    EXPECT_FLOAT_EQ(item.layer.position_y, 0.4f);
    ASSERT_TRUE(item.layer.wrap_width);
    EXPECT_FLOAT_EQ(*item.layer.wrap_width, 200.0f);
    EXPECT_FALSE(item.layer.transformed);
}

}  // namespace
}  // namespace tavik::preview::descriptor
