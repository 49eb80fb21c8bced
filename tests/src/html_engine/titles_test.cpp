// What the title page is asked to draw, and the hooks and cache in front of
// it.

#include "html_engine/titles.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "fonts/html.hpp"
#include "preview/descriptor/active_layer.hpp"
#include "preview/text_types.hpp"

namespace tavik::html_engine::titles {
namespace {

std::string rev() { return std::to_string(fonts::revision()); }

preview::ActiveTextLayer plain_text() {
    preview::ActiveTextLayer layer;
    layer.content = "Hello\nWorld";
    layer.font_family = "Noto Sans";
    layer.font_size = 48;
    layer.fill_color = {1, 0.5f, 0, 1};
    layer.anchor_x = 0.5f;
    layer.anchor_y = 1;
    return layer;
}

TEST(TitleRequests, PlainTextInThePagesKeyOrder) {
    EXPECT_EQ(*text_request(plain_text()),
              R"({"kind":"text","fontCatalogRevision":)" + rev() +
                  R"(,"content":"Hello\nWorld","fontFamily":"Noto Sans","fontSize":48.0,"fontColor":[1.0,0.5,0.0,1.0],)"
                  R"("bold":false,"italic":false,"underline":false,"strikeout":false,"fontWeight":null,)"
                  R"("lineHeight":1.0,"letterSpacing":0.0,"textAlign":"left","stroke":null,"shadow":null,)"
                  R"("background":null,"boxWidth":null,"boxHeight":null,"wrapWidth":null,"anchorX":0.5,"anchorY":1.0})");
}

TEST(TitleRequests, StylingMotionAndOptionalKeys) {
    auto layer = plain_text();
    layer.bold = true;
    layer.font_weight = 650;
    layer.align = preview::LineAlign::Right;
    layer.stroke = preview::TextStrokeSpec{{0, 0, 0, 1}, 4, 4, 4, types::clip::StrokePosition::Outer};
    layer.extra_strokes = {preview::TextStrokeSpec{{1, 1, 1, 0.5f}, 2, 2, 2, types::clip::StrokePosition::Inner}};
    layer.shadow = preview::TextShadowSpec{{0, 0, 0, 0.25f}, 3, -2, 5};
    layer.background = preview::TextBackgroundSpec{{0, 0, 1, 1}, 8, 0};
    layer.box_width = 640;
    layer.wrap_width = std::nanf("");
    types::clip::TextMotion motion;
    motion.enter = types::clip::TextMotionStep{};
    layer.motion = preview::TextLayerMotion{motion, 0.25f, 3};
    const std::string text = *text_request(layer);
    const auto has = [&](const std::string& piece) { return text.find(piece) != std::string::npos; };
    EXPECT_TRUE(has(R"("bold":true,)")) << text;
    EXPECT_TRUE(has(R"("fontWeight":650,)")) << text;
    EXPECT_TRUE(has(R"("textAlign":"right","stroke":{"color":[0.0,0.0,0.0,1.0],"width":4.0,"position":"outer"},)"
                    R"("extraStrokes":[{"color":[1.0,1.0,1.0,0.5],"width":2.0,"position":"inner"}],)"
                    R"("shadow":{"color":[0.0,0.0,0.0,0.25],"offsetX":3.0,"offsetY":-2.0,"blur":5.0},)"
                    R"("background":{"color":[0.0,0.0,1.0,1.0],"padding":8.0},)"
                    R"("boxWidth":640.0,"boxHeight":null,"wrapWidth":null,)"))
        << text;
    EXPECT_TRUE(has(R"("anchorY":1.0,"motion":{)")) << text;
    EXPECT_TRUE(text.ends_with(R"(,"motionClock":{"local":0.25,"duration":3.0}})")) << text;

    layer.background->corner_radius = 6;
    EXPECT_NE(text_request(layer)->find(R"("padding":8.0,"radius":6.0})"), std::string::npos);
}

TEST(TitleRequests, StyledRunsAndCaptionsGiveNone) {
    auto layer = plain_text();
    layer.runs.push_back(preview::TextRunSpec{});
    layer.runs.push_back(preview::TextRunSpec{});
    EXPECT_FALSE(text_request(layer).has_value());
    layer.runs.clear();
    layer.has_run_overrides = true;
    EXPECT_FALSE(text_request(layer).has_value());

    preview::descriptor::ActiveTextLayerItem item{{}, plain_text(), false, false};
    EXPECT_TRUE(layer_request(item).has_value());
    item.caption = true;
    EXPECT_FALSE(layer_request(item).has_value());
    item.caption = false;
    item.layer.caption_layout = true;
    EXPECT_FALSE(layer_request(item).has_value());
}

TEST(TitleRequests, Shapes) {
    preview::descriptor::ActiveShapeLayer shape;
    shape.width = 200;
    shape.height = 100;
    shape.shape_type = types::clip::ShapeType::Ellipse;
    EXPECT_EQ(*shape_request(shape),
              R"({"kind":"shape","shapeType":"ellipse","fill":null,"stroke":null,"width":200.0,"height":100.0})");
    shape.shape_type = types::clip::ShapeType::Rectangle;
    shape.fill = preview::Rgba{1, 0, 0, 1};
    shape.stroke_position = types::clip::StrokePosition::Center;
    shape.stroke_width = 3;
    EXPECT_EQ(layer_request(shape)->request,
              R"({"kind":"shape","shapeType":"rectangle","fill":[1.0,0.0,0.0,1.0],)"
              R"("stroke":{"color":[0.0,0.0,0.0,1.0],"width":3.0,"position":"center"},"width":200.0,"height":100.0})");
}

// Counts its draws; every picture is 1 × 1 with the count as its width.
struct CountingRenderer {
    std::shared_ptr<int> draws = std::make_shared<int>(0);
    Renderer hook() const {
        auto count = draws;
        return std::make_shared<const std::function<std::optional<TitleRaster>(const TitleRasterRequest&)>>(
            [count](const TitleRasterRequest& request) -> std::optional<TitleRaster> {
                if (request.request == "refuse") return std::nullopt;
                ++*count;
                return TitleRaster{{}, static_cast<std::uint32_t>(*count), 1, 0, 0};
            });
    }
};

class TitleHooks : public ::testing::Test {
protected:
    void TearDown() override { install(nullptr); }
};

TEST_F(TitleHooks, CacheHitsEmptiesWhenFullAndOnEveryInstall) {
    EXPECT_EQ(raster("a"), nullptr);
    CountingRenderer counting;
    const Renderer hook = counting.hook();
    set_renderer(hook);
    EXPECT_EQ(installed(), hook);
    auto first = raster("a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(raster("a"), first);
    EXPECT_EQ(*counting.draws, 1);
    // Nothing drawn is not remembered.
    EXPECT_EQ(raster("refuse"), nullptr);
    EXPECT_EQ(raster("refuse"), nullptr);

    // The same renderer again still empties the cache.
    set_renderer(hook);
    EXPECT_NE(raster("a"), first);
    EXPECT_EQ(*counting.draws, 2);

    // 256 distinct entries fill it; the 257th empties it and is then alone.
    for (int i = 1; i < 256; ++i) raster("k" + std::to_string(i));
    EXPECT_EQ(*counting.draws, 257);
    raster("a");
    EXPECT_EQ(*counting.draws, 257) << "still cached";
    raster("overflow");
    EXPECT_EQ(*counting.draws, 258);
    raster("overflow");
    EXPECT_EQ(*counting.draws, 258);
    raster("a");
    EXPECT_EQ(*counting.draws, 259) << "the full cache was emptied";

    set_renderer(nullptr);
    EXPECT_EQ(raster("new"), nullptr);
}

TEST_F(TitleHooks, SequenceNeedsOnePicturePerRequest) {
    const std::vector<TitleRasterRequest> requests = {{"a"}, {"b"}, {"c"}};
    EXPECT_FALSE(raster_sequence(requests).has_value());
    std::size_t short_by = 0;
    set_sequence_renderer(std::make_shared<const std::function<std::optional<std::vector<TitleRaster>>(
                              const std::vector<const TitleRasterRequest*>&)>>(
        [&short_by](const std::vector<const TitleRasterRequest*>& in) {
            return std::optional(std::vector<TitleRaster>(in.size() - short_by));
        }));
    EXPECT_EQ(raster_sequence(requests)->size(), 3u);
    short_by = 1;
    EXPECT_FALSE(raster_sequence(requests).has_value());
}

}  // namespace
}  // namespace tavik::html_engine::titles
