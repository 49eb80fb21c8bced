#include "preview/descriptor/clip_layers.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "types/sequence.hpp"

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
    clip.motion = types::clip::TextMotion{.enter = types::clip::TextMotionStep{}};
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
    shape.opacity = types::Static<double>{2.0};  // above 1: a percentage
    shape.rotation = types::Static<double>{0.0};
    clip.layers = {text, shape};

    const auto layers = title_clip_to_raw_active_layers_at(clip, 200, 100, 3, 1.0);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layer_id(layers[0]), kText);
    EXPECT_EQ(layer_id(layers[1]), kShape);
    EXPECT_EQ(layer_id(layers[2]), kClip);

    const auto& extra = std::get<ActiveTextLayerItem>(layers[0]).layer;
    EXPECT_FLOAT_EQ(extra.position_x, 0.0f);  // half way from -0.5 to 0.5
    const auto& plate = std::get<ActiveShapeLayer>(layers[1]);
    EXPECT_FLOAT_EQ(plate.position_x, -0.25f);
    EXPECT_FLOAT_EQ(plate.position_y, 0.25f);
    EXPECT_FLOAT_EQ(plate.opacity, 0.02f);
    EXPECT_EQ(plate.z_index, 3u);
    EXPECT_EQ(std::get<ActiveTextLayerItem>(layers[0]).layer.z_order, 3u);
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
    const auto item = caption_clip_to_active_layer_at_dimensions(clip, 400, 200, 0, 0.5);
    EXPECT_TRUE(item.caption);
    EXPECT_TRUE(item.pixel_pivot);
    EXPECT_TRUE(item.layer.caption_layout);
    EXPECT_FLOAT_EQ(item.layer.anchor_y, 1.0f);
    EXPECT_FLOAT_EQ(item.layer.position_y, 0.4f);
    ASSERT_TRUE(item.layer.wrap_width);
    EXPECT_FLOAT_EQ(*item.layer.wrap_width, 200.0f);
    EXPECT_FALSE(item.layer.transformed);
}


types::clip::CaptionClip caption(std::string content) {
    types::clip::CaptionClip clip;
    clip.id = kClip;
    clip.timeline_out = {2, 1};
    clip.content = std::move(content);
    clip.font_family = "DejaVu Sans";
    clip.font_size = 40;
    clip.font_color = "#ffffffff";
    clip.position = types::Static<types::Position>{at(50, 50)};
    return clip;
}

types::caption::CaptionTextRun run_at(std::uint32_t start, std::uint32_t length) {
    types::caption::CaptionTextRun run;
    run.start_utf16 = start;
    run.length_utf16 = length;
    run.font_family = "DejaVu Sans";
    run.font_size = 40;
    run.font_color = "#ffffffff";
    return run;
}

TEST(CaptionClipLayer, RunsAreCutToTheTextsUtf16Length) {
    // Five letters, one accented (two bytes), then an emoji outside the
    // Basic Multilingual Plane (four bytes, two units): seven units.
    const std::string text = "h\xC3\xA9llo\xF0\x9F\x98\x80";
    struct Case {
        std::uint32_t start, length;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> kept;
    };
    const Case cases[] = {
        {4, 10, std::pair{4u, 3u}}, {0, 7, std::pair{0u, 7u}}, {6, 5, std::pair{6u, 1u}},
        {7, 1, std::nullopt},       {9, 2, std::nullopt},      {2, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << "+" << c.length);
        auto clip = caption(text);
        clip.text_runs = {run_at(c.start, c.length)};
        const auto layer = caption_clip_to_active_layer_at_dimensions(clip, 400, 200, 0, 0).layer;
        if (!c.kept) {
            EXPECT_TRUE(layer.runs.empty());
            continue;
        }
        ASSERT_EQ(layer.runs.size(), 1u);
        EXPECT_EQ(layer.runs[0].start_utf16, c.kept->first);
        EXPECT_EQ(layer.runs[0].length_utf16, c.kept->second);
    }
}

TEST(CaptionClipLayer, RunValuesAreClampedAndFallBackToTheClip) {
    auto clip = caption("abc");
    clip.typography_transform = {150, 80, 2, 30};
    auto run = run_at(0, 3);
    run.font_size = 0;
    run.letter_spacing = 5000;
    run.font_color = "not a colour";
    run.rotation_x = 500000;
    run.blur_radius = 400;
    run.edge_blur_passes = 200;
    clip.text_runs = {run};
    const auto layer = caption_clip_to_active_layer_at_dimensions(clip, 400, 200, 0, 0).layer;
    ASSERT_EQ(layer.runs.size(), 1u);
    const TextRunSpec& r = layer.runs[0];
    EXPECT_EQ(r.font_size, 1.0f);
    EXPECT_EQ(r.letter_spacing, 1000.0f);
    EXPECT_EQ(r.fill_color, kOpaqueWhite);
    EXPECT_EQ(r.scale_x, 150.0f) << "the clip's typography scale";
    EXPECT_EQ(r.scale_y, 80.0f);
    EXPECT_EQ(r.angle, -30.0f) << "the clip's typography angle, turned the layers' way";
    EXPECT_EQ(r.rotation_x, 360000.0f);
    EXPECT_EQ(r.rotation_y, 0.0f);
    EXPECT_EQ(r.perspective_play_res_y, 288.0f);
    EXPECT_EQ(r.blur_radius, 100.0f);
    EXPECT_EQ(r.edge_blur_passes, 127);
}

TEST(CaptionClipLayer, RunOutlineAndShadowOverrides) {
    using types::clip::TextShadow;
    using types::clip::TextStroke;
    const Rgba black{0, 0, 0, 1};
    const Rgba red{1, 0, 0, 1};
    struct Case {
        const char* name;
        std::optional<TextStroke> clip_stroke;
        std::optional<TextShadow> clip_shadow;
        std::function<void(types::caption::CaptionTextRun&)> set;
        std::optional<TextStrokeSpec> outline;
        std::optional<TextShadowSpec> shadow;
    };
    const TextStroke blue_stroke{"#0000ff", 2, types::clip::StrokePosition::Center};
    const TextStrokeSpec blue_spec{{0, 0, 1, 1}, 2, 2, 2, types::clip::StrokePosition::Center};
    const TextShadow red_shadow{"#ff0000", 1, 1, 4};
    const Case cases[] = {
        {"nothing set keeps the clip's", blue_stroke, red_shadow, [](auto&) {}, blue_spec,
         TextShadowSpec{red, 1, 1, 4}},
        {"width alone on a clip without a stroke", std::nullopt, std::nullopt,
         [](auto& r) { r.outline_width = 3.0f; }, TextStrokeSpec{black, 3, 3, 3, StrokePosition::Outer}, std::nullopt},
        {"per-axis widths over the clip's", blue_stroke, std::nullopt,
         [](auto& r) { r.outline_width_y = 5.0f; },
         TextStrokeSpec{{0, 0, 1, 1}, 5, 2, 5, StrokePosition::Outer}, std::nullopt},
        {"zero widths remove the outline", blue_stroke, std::nullopt, [](auto& r) { r.outline_width = 0.0f; },
         std::nullopt, std::nullopt},
        {"widths are clamped", std::nullopt, std::nullopt, [](auto& r) { r.outline_width = 5000.0f; },
         TextStrokeSpec{black, 1000, 1000, 1000, StrokePosition::Outer}, std::nullopt},
        {"an unparsable outline colour takes the clip's", blue_stroke, std::nullopt,
         [](auto& r) { r.outline_color = "bad"; }, TextStrokeSpec{{0, 0, 1, 1}, 2, 2, 2, StrokePosition::Outer},
         std::nullopt},
        {"one shadow offset keeps the clip's other and its blur", blue_stroke, red_shadow,
         [](auto& r) { r.shadow_offset_x = 2.0f; }, blue_spec, TextShadowSpec{red, 2, 1, 4}},
        {"a shadow colour without offsets is no shadow", std::nullopt, std::nullopt,
         [](auto& r) { r.shadow_color = "#ff0000"; }, std::nullopt, std::nullopt},
        {"offsets on a clip without a shadow are black", std::nullopt, std::nullopt,
         [](auto& r) { r.shadow_offset_y = 3.0f; }, std::nullopt, TextShadowSpec{black, 0, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clip = caption("abc");
        clip.stroke = c.clip_stroke;
        clip.shadow = c.clip_shadow;
        auto run = run_at(0, 3);
        c.set(run);
        clip.text_runs = {run};
        const auto layer = caption_clip_to_active_layer_at_dimensions(clip, 400, 200, 0, 0).layer;
        ASSERT_EQ(layer.runs.size(), 1u);
        EXPECT_EQ(layer.runs[0].outline, c.outline);
        EXPECT_EQ(layer.runs[0].shadow, c.shadow);
    }
}

TEST(CaptionClipLayer, TypographyIsClampedAndCarriedByTheSpatialGroupUnlessRunsOverride) {
    auto plain = caption("abc");
    plain.typography_transform = {20000, 50, 0, 400000};
    const auto layer = caption_clip_to_active_layer_at_dimensions(plain, 400, 200, 0, 0).layer;
    EXPECT_EQ(layer.scale_x, 10000.0f);
    EXPECT_EQ(layer.scale_y, 50.0f);
    EXPECT_EQ(layer.angle, -360000.0f) << "counter-clockwise as a layer's angle";
    EXPECT_FALSE(layer.has_run_overrides);
    EXPECT_FALSE(layer.transformed) << "the spatial group shows the typography";
    EXPECT_FLOAT_EQ(layer.spatial_scale_x, 100.0f);
    EXPECT_FLOAT_EQ(layer.spatial_scale_y, 0.5f);
    EXPECT_FLOAT_EQ(layer.rotation, -360000.0f);

    const std::vector<std::pair<const char*, std::function<void(types::clip::CaptionClip&)>>> overrides = {
        {"run scale", [](auto& c) { c.text_runs = {run_at(0, 3)}; c.text_runs[0].scale_x = 120.0f; }},
        {"run outline width", [](auto& c) { c.text_runs = {run_at(0, 3)}; c.text_runs[0].outline_width = 1.0f; }},
        {"run drawing",
         [](auto& c) { c.text_runs = {run_at(0, 3)}; c.text_runs[0].ass_drawing = types::caption::CaptionAssDrawing{}; }},
        {"ASS origin", [](auto& c) { c.ass_origin = types::caption::CaptionAssOrigin{}; }},
        // A run that covers nothing still says how the caption is drawn.
        {"empty run's shear", [](auto& c) { c.text_runs = {run_at(9, 0)}; c.text_runs[0].shear_x = 1.0f; }},
    };
    for (const auto& [name, set] : overrides) {
        SCOPED_TRACE(name);
        auto clip = plain;
        set(clip);
        const auto over = caption_clip_to_active_layer_at_dimensions(clip, 400, 200, 0, 0).layer;
        EXPECT_TRUE(over.has_run_overrides);
        EXPECT_EQ(over.scale_x, 10000.0f) << "the typography itself is kept";
        EXPECT_FLOAT_EQ(over.spatial_scale_x, 1.0f);
        EXPECT_FLOAT_EQ(over.spatial_scale_y, 1.0f);
        EXPECT_FLOAT_EQ(over.rotation, 0.0f);
    }
}

TEST(CaptionClipLayer, AlignmentSetsTheHorizontalAnchor) {
    for (const auto& [align, anchor] : {std::pair{types::clip::TextAlign::Left, 0.0f},
                                        std::pair{types::clip::TextAlign::Center, 0.5f},
                                        std::pair{types::clip::TextAlign::Right, 1.0f}}) {
        auto clip = caption("abc");
        clip.text_align = align;
        clip.vertical_anchor = 0.25f;
        clip.position = types::Static<types::Position>{at(10, 85)};
        const auto item = caption_clip_to_active_layer_at_dimensions(clip, 400, 200, 7, 0);
        EXPECT_EQ(item.layer.anchor_x, anchor);
        EXPECT_EQ(item.layer.anchor_y, 0.25f);
        EXPECT_FLOAT_EQ(item.layer.center_x, 40.0f);
        EXPECT_FLOAT_EQ(item.layer.center_y, 170.0f);
        EXPECT_EQ(item.layer.z_order, 7u);
        EXPECT_EQ(item.layer.opacity, 1.0f);
        EXPECT_FALSE(item.layer.motion);
    }
}

TEST(CaptionClipLayer, DecorationsNeedAColourThatParses) {
    auto clip = caption("abc");
    clip.font_color = "ivory";
    clip.stroke = types::clip::TextStroke{"bad", 2, types::clip::StrokePosition::Outer};
    clip.shadow = types::clip::TextShadow{"#00000080", 1, 2, 3};
    clip.background = types::clip::TextBackground{"bad", 4, 2};
    clip.extra_strokes = {{"bad", 1, {}}, {"#00ff00", 6, types::clip::StrokePosition::Inner}};
    const auto layer = caption_clip_to_active_layer_at_dimensions(clip, 400, 200, 0, 0).layer;
    EXPECT_EQ(layer.fill_color, kOpaqueWhite);
    EXPECT_FALSE(layer.stroke);
    ASSERT_TRUE(layer.shadow);
    EXPECT_EQ(layer.shadow->blur, 3.0f);
    EXPECT_FALSE(layer.background);
    ASSERT_EQ(layer.extra_strokes.size(), 1u);
    EXPECT_EQ(layer.extra_strokes[0].width, 6.0f);
}

TEST(TitleClipLayers, MotionNeedsAStepAndLayersNeedTheClipToBeActive) {
    types::clip::TextClip clip;
    clip.id = kClip;
    clip.timeline_in = {1, 3};
    clip.timeline_out = {2, 1};
    clip.content = "Own";
    clip.font_size = 30;
    clip.opacity = types::Static<double>{80.0};
    clip.motion = types::clip::TextMotion{};
    const auto still = title_clip_to_raw_active_layers_at(clip, 200, 100, 0, 0.5);
    ASSERT_EQ(still.size(), 1u);
    EXPECT_FALSE(std::get<ActiveTextLayerItem>(still[0]).layer.motion);
    EXPECT_FLOAT_EQ(std::get<ActiveTextLayerItem>(still[0]).layer.opacity, 0.8f);

    clip.motion->exit = types::clip::TextMotionStep{};
    const auto moving = title_clip_to_raw_active_layers_at(clip, 200, 100, 0, 0.5);
    const auto& motion = std::get<ActiveTextLayerItem>(moving[0]).layer.motion;
    ASSERT_TRUE(motion);
    EXPECT_FLOAT_EQ(motion->clip_length, 5.0f / 3.0f);

    types::Sequence sequence;
    sequence.width = 200;
    sequence.height = 100;
    struct Case {
        double t;
        bool active;
    };
    for (const Case& c : {Case{0.0, false}, Case{1.0 / 3.0, true}, Case{1.9, true}, Case{2.0, false}}) {
        SCOPED_TRACE(c.t);
        const auto layers = build_title_layers(sequence, clip, 4, c.t);
        EXPECT_EQ(layers.size(), c.active ? 1u : 0u);
        if (c.active) {
            EXPECT_EQ(std::get<ActiveTextLayerItem>(layers[0]).layer.z_order, 4u);
        }
    }
}

TEST(TitleClipLayers, SpatialGroupsCarryOnlyTheirItemsParts) {
    types::clip::ShapeLayer shape;
    shape.position = types::Static<types::Position>{at(75, 50)};
    shape.rotation = types::Static<double>{12.3456};
    const SpatialFloats s = build_title_shape_spatial(shape, 200, 100, 0);
    EXPECT_FLOAT_EQ(s.translate_x, 0.25f);
    EXPECT_FLOAT_EQ(s.rotation, 12.346f) << "quantised to millidegrees";
    EXPECT_EQ(s.scale_x, 1.0f);
    EXPECT_EQ(s.anchor_x, 0.5f);
    EXPECT_EQ(s.crop_width, 1.0f);

    types::clip::TextClip clip;
    clip.position = types::Static<types::Position>{at(50, 50)};
    clip.scale = types::Static<types::Scale>{{DimensionValue::percent(150), DimensionValue::percent(150)}};
    clip.rotation = types::Static<double>{-45.0};
    const SpatialFloats t = build_text_spatial(clip, 200, 100, 0);
    EXPECT_FLOAT_EQ(t.scale_x, 1.5f);
    EXPECT_FLOAT_EQ(t.rotation, -45.0f);
    EXPECT_EQ(t.anchor_y, 0.5f);
    EXPECT_EQ(t.crop_height, 1.0f);
}

}  // namespace
}  // namespace tavik::preview::descriptor
