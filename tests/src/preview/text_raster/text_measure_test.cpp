#include "preview/text_raster/text_measure.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::text_measure {
namespace {

TEST(TextMeasureLayer, RequestBecomesTheLayer) {
    MeasureTextRasterRequest request;
    request.content = "\uD55C\uAE00";
    request.font_family = " Arial ";
    request.font_size = 30;
    request.font_color = "#ff000080";
    request.text_align = types::clip::TextAlign::Center;
    request.stroke = types::clip::TextStroke{"#00f", 2.5, types::clip::StrokePosition::Inner};
    request.background = types::clip::TextBackground{"#000", 4, 9};
    request.box_width = 300;
    const auto layer = active_text_layer_from_request(request);
    EXPECT_EQ(layer.font_family, "Noto Sans CJK KR");
    EXPECT_EQ(layer.fill_color, (utils::color::Rgba{1, 0, 0, 128 / 255.0f}));
    EXPECT_EQ(layer.align, preview::LineAlign::Center);
    ASSERT_TRUE(layer.stroke);
    EXPECT_EQ(*layer.stroke, (preview::TextStrokeSpec{{0, 0, 1, 1}, 2.5f, 2.5f, 2.5f, types::clip::StrokePosition::Inner}));
    ASSERT_TRUE(layer.background);
    EXPECT_EQ(layer.background->corner_radius, 0);
    EXPECT_EQ(layer.box_width, 300.0f);
    EXPECT_FALSE(layer.wrap_width);
    EXPECT_EQ(layer.anchor_x, 0.5f);
}

}  // namespace
}  // namespace tavik::commands::text_measure
