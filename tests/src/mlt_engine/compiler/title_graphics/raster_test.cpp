#include "mlt_engine/compiler/title_graphics/raster.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "src/mlt_engine/compiler/support/rgba_asset_reader.hpp"
#include "src/mlt_engine/compiler/title_graphics/fake_title_renderer.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {
namespace {

namespace tl = mlt::timeline;
using preview::descriptor::ActiveShapeLayer;
using preview::descriptor::ActiveTextLayerItem;
using types::Time;

const utils::Uuid kClip = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-00000000000a");
const utils::Uuid kShape = *utils::Uuid::parse("0c0c0c0c-0000-4000-8000-00000000000b");

RenderContext display_context(std::uint32_t fps = 25) {
    RenderContext c;
    c.frame_rate_num = fps;
    c.frame_rate_den = 1;
    c.duration_frames = 1000;
    c.sequence_width = c.profile_width = c.display_width = 640;
    c.sequence_height = c.profile_height = c.display_height = 360;
    return c;
}

types::clip::TextClip title(std::string content = "Title") {
    types::clip::TextClip clip;
    clip.id = kClip;
    clip.timeline_in = {0, 1};
    clip.timeline_out = {1, 1};
    clip.content = std::move(content);
    clip.font_family = "DejaVu Sans";
    clip.font_size = 40;
    clip.font_color = "#ffffff";
    clip.position = types::Static<types::Position>{{types::DimensionValue::percent(50), types::DimensionValue::percent(50)}};
    clip.opacity = types::Static<double>{1.0};
    clip.scale = types::Static<types::Scale>{{types::DimensionValue::percent(100), types::DimensionValue::percent(100)}};
    clip.rotation = types::Static<double>{0.0};
    return clip;
}

class TitleRasterTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"title-raster"};
    test::ScopedEnv env_{"TAVIK_MLT_TEXT_CACHE_DIR", (scratch_.path() / "assets").string()};
};

TEST(GraphicsFrameGrid, RoundsHalvesUpAndNamesTheField) {
    const RenderContext c = display_context();
    auto grid = graphics_frame_grid({1, 2}, {3, 2}, c);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->first_frame, 13u);  // 12.5 rounds up
    EXPECT_EQ(grid->frame_count, 25u);
    EXPECT_DOUBLE_EQ(grid->clip_time(5), 0.2);

    struct Case {
        Time in, out;
        const char* field;
    };
    for (const Case& tc : {Case{{1, 1}, {101, 100}, "text timeline range"}, Case{{-1, 1}, {1, 1}, "text timeline in"},
                           Case{{0, 1}, {std::int64_t{1} << 40, 1}, "text timeline out"}}) {
        auto bad = graphics_frame_grid(tc.in, tc.out, c);
        ASSERT_FALSE(bad) << tc.field;
        EXPECT_EQ(bad.error().as<compile_error_kind::InvalidTime>()->field, tc.field);
    }
}

TEST(RasterizedOverlay, StillShapeSitsAtItsPositionWithNoPoints) {
    ActiveShapeLayer shape;
    shape.id = kShape;
    shape.position_x = 0.25f;
    shape.position_y = -0.1f;
    const GraphicsRaster picture{{}, {0, 0}, 200, 100};
    const std::vector<ActiveLayer> layers(3, shape);
    const auto anchors = raster_anchors(layers, picture);
    ASSERT_EQ(anchors.size(), 3u);
    EXPECT_EQ(anchors[2], (RasterAnchor{100, 50}));

    const RenderContext c = display_context();
    const auto spec = build_rasterized_overlay(tl::clip_source::RgbaStill{"/a.srgba"}, 7, 3, c,
                                               RasterOverlay{layers, anchors, 200, 100});
    ASSERT_TRUE(spec.transform);
    EXPECT_TRUE(spec.transform->points.empty());
    EXPECT_FALSE(spec.opacity_curve);
    EXPECT_DOUBLE_EQ(spec.transform->translate_x, 0.25f);
    EXPECT_DOUBLE_EQ(spec.transform->translate_y, -0.1f);
    EXPECT_DOUBLE_EQ(spec.transform->anchor_x, 0.5);
    // fit = min(640 / 200, 360 / 100) = 3.2: the picture shows at one pixel per pixel.
    EXPECT_DOUBLE_EQ(spec.transform->scale_x, 1 / 3.2);
    EXPECT_EQ(spec.transform->source_width, 200u);
    EXPECT_EQ(spec.timeline_start, 7u);
    EXPECT_EQ(spec.duration, 3u);
}

TEST(RasterizedOverlay, MotionAndFadesBecomeThinnedPoints) {
    std::vector<ActiveLayer> layers;
    for (int i = 0; i < 11; ++i) {
        ActiveTextLayerItem text{kClip, {}};
        text.layer.position_x = 0.0625f * float(i);  // a straight line: two points survive
        text.layer.opacity = i < 5 ? 1.0f : 0.5f;
        text.layer.anchor_x = 0.0f;  // left edge
        layers.emplace_back(text);
    }
    const GraphicsRaster picture{{}, {3, 4}, 64, 32};
    const auto anchors = raster_anchors(layers, picture);
    EXPECT_EQ(anchors.front(), (RasterAnchor{0, 16}));
    const auto spec = build_rasterized_overlay(tl::clip_source::RgbaStill{"/a.srgba"}, 0, 11, display_context(),
                                               RasterOverlay{layers, anchors, 64, 32});
    ASSERT_TRUE(spec.transform);
    ASSERT_EQ(spec.transform->points.size(), 2u);
    EXPECT_EQ(spec.transform->points.back().frame, 10u);
    EXPECT_NEAR(spec.transform->points.back().translate_x - spec.transform->points.front().translate_x, 0.625, 1e-9);
    ASSERT_TRUE(spec.opacity_curve);
    EXPECT_EQ(spec.opacity, 1.0);

    // With the pixel-pivot mark the rasteriser's pivot is the anchor.
    std::get<ActiveTextLayerItem>(layers[0]).pixel_pivot = true;
    EXPECT_EQ(raster_anchors(layers, picture).front(), (RasterAnchor{3, 4}));
}

TEST_F(TitleRasterTest, EachTitleLayerBecomesOneStillOverlayInLayerOrder) {
    auto clip = title();
    types::clip::ShapeLayer plate;
    plate.id = kShape;
    plate.width = 120;
    plate.height = 40;
    plate.fill_color = "#ff0000";
    plate.position = types::Static<types::Position>{{types::DimensionValue::percent(50), types::DimensionValue::percent(75)}};
    plate.opacity = types::Static<double>{0.5};
    plate.rotation = types::Static<double>{0.0};
    clip.layers.push_back(plate);

    auto clips = compile_title_clip(clip, display_context());
    ASSERT_TRUE(clips) << clips.error().message();
    ASSERT_EQ(clips->size(), 2u);
    const auto& shape = (*clips)[0];
    EXPECT_EQ(shape.duration, 25u);
    EXPECT_EQ(shape.opacity, 0.5);
    EXPECT_NEAR(shape.transform->source_width, 121, 1);  // a margin for the stroke
    EXPECT_NEAR(shape.transform->translate_y, 0.25, 1e-6);
    auto read = test::read_rgba_asset(std::get<tl::clip_source::RgbaStill>(shape.source.kind).path);
    ASSERT_TRUE(std::holds_alternative<test::ReadRgbaAsset>(read)) << std::get<std::string>(read);
    const auto& asset = std::get<test::ReadRgbaAsset>(read);
    const std::size_t centre = (std::size_t(asset.height / 2) * std::size_t(asset.width) + std::size_t(asset.width / 2)) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(asset.at(0).begin() + std::ptrdiff_t(centre), asset.at(0).begin() + std::ptrdiff_t(centre + 4)),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));  // red, straight alpha

    const auto& text = (*clips)[1];
    EXPECT_TRUE(std::holds_alternative<tl::clip_source::RgbaStill>(text.source.kind));
    EXPECT_GT(text.transform->source_width, 40u);
    EXPECT_TRUE(text.transform->points.empty());
}

TEST_F(TitleRasterTest, TextWithAMotionTakesTheAnimatedPathOnlyWithTheHtmlRenderer) {
    auto clip = title();
    clip.motion = types::clip::TextMotion{};
    clip.motion->enter = types::clip::TextMotionStep{};  // a motion without steps is none
    {
        auto clips = compile_title_clip(clip, display_context());  // no renderer: still
        ASSERT_TRUE(clips) << clips.error().message();
        EXPECT_TRUE(std::holds_alternative<tl::clip_source::RgbaStill>(clips->back().source.kind));
    }
    test::InstalledTitleRenderer html;
    {
        auto clips = compile_title_clip(clip, display_context());
        ASSERT_TRUE(clips) << clips.error().message();
        EXPECT_TRUE(std::holds_alternative<tl::clip_source::RgbaAnimated>(clips->back().source.kind));
        EXPECT_EQ(clips->back().transform->source_width, html.renderer->width);
        EXPECT_EQ(html.renderer->sequence_calls, 1);
    }
    // The switch counts by its presence alone, even empty.
    test::ScopedEnv native{"TAVIK_TITLES_CORETEXT", ""};
    const int before = html.renderer->single_calls + html.renderer->sequence_calls;
    auto clips = compile_title_clip(clip, display_context());
    ASSERT_TRUE(clips) << clips.error().message();
    EXPECT_TRUE(std::holds_alternative<tl::clip_source::RgbaStill>(clips->back().source.kind));
    EXPECT_EQ(html.renderer->single_calls + html.renderer->sequence_calls, before);
}

TEST_F(TitleRasterTest, HtmlRendererDrawsTitlesButNeverCaptions) {
    test::InstalledTitleRenderer html;
    ActiveTextLayerItem text{kClip, {}};
    text.layer.content = "Words";
    text.layer.font_family = "DejaVu Sans";
    text.layer.font_size = 20;
    auto drawn = rasterize_graphics_layer(text, kClip);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->width, html.renderer->width);

    ActiveTextLayerItem caption = text;
    caption.caption = true;
    caption.layer.caption_layout = true;
    const int before = html.renderer->single_calls;
    auto native = rasterize_graphics_layer(caption, kClip);
    ASSERT_TRUE(native) << native.error().message();
    EXPECT_NE(native->width, html.renderer->width);
    EXPECT_EQ(html.renderer->single_calls, before);

    html.renderer->paints = false;
    text.layer.content = "Not cached yet";
    auto refused = rasterize_graphics_layer(text, kClip);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "text rasterization failed (" + kClip.to_string() + "): the HTML engine did not paint the title layer");
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::title_graphics
