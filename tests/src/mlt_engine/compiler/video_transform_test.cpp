#include "mlt_engine/compiler/video_transform.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace tl = mlt::timeline;
using types::Animated;
using types::DimensionValue;
using types::Keyframe;
using types::Static;
using types::Time;
using types::clip::BlendMode;

TransformContext hd_context(std::uint32_t frames = 100) {
    return {.source_width = 1920,
            .source_height = 1080,
            .crop_reference_width = 1920,
            .crop_reference_height = 1080,
            .sequence_width = 1920,
            .sequence_height = 1080,
            .fps_num = 30,
            .fps_den = 1,
            .duration_frames = frames,
            .force = false};
}

Time secs(std::int64_t num, std::uint32_t den = 1) { return Time::from_rational(num, den); }

types::Position px(double x, double y) { return {DimensionValue::px(x), DimensionValue::px(y)}; }
types::Position pct(double x, double y) { return {DimensionValue::percent(x), DimensionValue::percent(y)}; }
types::Scale scale_pct(double w, double h) { return {DimensionValue::percent(w), DimensionValue::percent(h)}; }
types::CropRect crop_pct(double x, double y, double w, double h) {
    return {DimensionValue::percent(x), DimensionValue::percent(y), DimensionValue::percent(w),
            DimensionValue::percent(h)};
}

template <class T>
types::AnimatableValue<T> moving(T from, T to, Time end, types::EasingType easing = types::easing::Linear{}) {
    return Animated<T>{{Keyframe<T>{secs(0), from, easing}, Keyframe<T>{end, to, types::easing::Linear{}}}};
}

CompileResult<std::optional<tl::VideoTransformSpec>> compile(const types::SpatialOps& ops,
                                                             const TransformContext& ctx = hd_context(),
                                                             BlendMode blend = BlendMode::Normal,
                                                             const std::vector<types::Mask>& masks = {}) {
    return compile_video_transform(ops, blend, masks, "c1", ctx);
}

// "feature / context" of the two error kinds transforms raise.
std::string failure(const CompileResult<std::optional<tl::VideoTransformSpec>>& r) {
    if (r) return "no error";
    if (const auto* u = r.error().as<compile_error_kind::Unsupported>()) return u->feature + " / " + u->context;
    if (const auto* p = r.error().as<compile_error_kind::InvalidParameter>()) return p->feature + " / " + p->context;
    return r.error().message();
}

std::array<double, 11> values_of(const tl::VideoTransformValues& v) { return v.as_array(); }

TEST(CompileVideoTransform, TheIdentityNeedsNoTransformUnlessForced) {
    auto none = compile({});
    ASSERT_TRUE(none) << failure(none);
    EXPECT_FALSE(*none);

    TransformContext forced = hd_context();
    forced.force = true;
    auto spec = compile({}, forced);
    ASSERT_TRUE(spec && *spec) << failure(spec);
    EXPECT_EQ(values_of(**spec), (std::array<double, 11>{0, 0, 1, 1, 0, 0.5, 0.5, 0, 0, 1, 1}));
    EXPECT_TRUE((*spec)->points.empty());
    EXPECT_TRUE((*spec)->mask_frames.empty());
    EXPECT_EQ((*spec)->source_width, 1920u);
    EXPECT_EQ((*spec)->source_height, 1080u);
    EXPECT_EQ((*spec)->blend_mode, 0u);
}

TEST(CompileVideoTransform, StaticValuesBecomeFractionsOfTheFrame) {
    struct Case {
        const char* name;
        types::SpatialOps ops;
        std::array<double, 11> want;  // nothing means identity: no spec
        bool identity = false;
    };
    TransformContext forced = hd_context();
    forced.force = true;
    const std::vector<Case> cases = {
        {"centre in percent", {.position = Static{pct(50, 50)}}, {0, 0, 1, 1, 0, 0.5, 0.5, 0, 0, 1, 1}, true},
        {"pixels", {.position = Static{px(960, -270)}}, {0.5, -0.25, 1, 1, 0, 0.5, 0.5, 0, 0, 1, 1}},
        {"percent offsets", {.position = Static{pct(75, 0)}}, {0.25, -0.5, 1, 1, 0, 0.5, 0.5, 0, 0, 1, 1}},
        {"scale 100 %", {.scale = Static{scale_pct(100, 100)}}, {0, 0, 1, 1, 0, 0.5, 0.5, 0, 0, 1, 1}, true},
        {"scale 2000 %", {.scale = Static{scale_pct(2000, 50)}}, {0, 0, 20, 0.5, 0, 0.5, 0.5, 0, 0, 1, 1}},
        {"scale in pixels",
         {.scale = Static{types::Scale{DimensionValue::px(960), DimensionValue::px(2160)}}},
         {0, 0, 0.5, 2, 0, 0.5, 0.5, 0, 0, 1, 1}},
        {"rotation", {.rotation = Static{-45.0}}, {0, 0, 1, 1, -45, 0.5, 0.5, 0, 0, 1, 1}},
        // The anchor alone moves nothing.
        {"anchor", {.anchor = Static{pct(10, 90)}}, {0, 0, 1, 1, 0, 0.1, 0.9, 0, 0, 1, 1}, true},
        // A fixed crop is left to the crop compiler.
        {"static crop", {.crop = Static{crop_pct(10, 10, 50, 50)}}, {0, 0, 1, 1, 0, 0.5, 0.5, 0, 0, 1, 1}, true},
    };
    for (const Case& c : cases) {
        auto plain = compile(c.ops);
        ASSERT_TRUE(plain) << c.name << ": " << failure(plain);
        EXPECT_EQ(plain->has_value(), !c.identity) << c.name;
        auto spec = compile(c.ops, forced);
        ASSERT_TRUE(spec && *spec) << c.name;
        EXPECT_EQ(values_of(**spec), c.want) << c.name;
        EXPECT_TRUE((*spec)->points.empty()) << c.name;
    }
}

TEST(CompileVideoTransform, ChannelsOutOfBoundsFailUnderTheirNames) {
    struct Case {
        const char* name;
        types::SpatialOps ops;
        std::string want;
    };
    TransformContext small_source = hd_context();
    small_source.source_width = 800;  // crop width at least 8 / 800
    const std::vector<Case> cases = {
        {"scale 0", {.scale = Static{scale_pct(0, 100)}}, "clip transform scale / c1"},
        {"scale 2001 %", {.scale = Static{scale_pct(100, 2001)}}, "clip transform scale / c1"},
        {"negative scale", {.scale = Static{scale_pct(-50, 100)}}, "clip transform scale / c1"},
        {"rotation", {.rotation = Static{360001.0}}, "clip transform rotation / c1"},
        {"position not finite",
         {.position = Static{px(std::numeric_limits<double>::infinity(), 0)}},
         "clip transform position / c1"},
        {"anchor not finite",
         {.anchor = Static{px(0, std::numeric_limits<double>::quiet_NaN())}},
         "clip transform anchor / c1"},
        {"keyframed scale through 0",
         {.scale = moving(scale_pct(100, 100), scale_pct(0, 100), secs(1))},
         "clip transform scale / c1"},
        {"animated crop past the edge",
         {.crop = moving(crop_pct(0, 0, 100, 100), crop_pct(0, 0, 101, 100), secs(1))},
         "animated clip crop / c1"},
        {"animated crop too narrow",
         {.crop = moving(crop_pct(0, 0, 100, 100), crop_pct(0, 0, 0.5, 100), secs(1))},
         "animated clip crop / c1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(compile(c.ops, small_source)), c.want) << c.name;
    }
    // The narrowest allowed crop width, 8 / 800, passes.
    EXPECT_TRUE(compile({.crop = moving(crop_pct(0, 0, 100, 100), crop_pct(0, 0, 1, 100), secs(1))}, small_source));
}

TEST(CompileVideoTransform, AnAnimatedCropMustStayInsideTheSource) {
    // Each channel is within 0..1, but x + width reaches 1.000000002.
    const auto ops = [](double x, double w) {
        return types::SpatialOps{.crop = moving(crop_pct(0, 0, 100, 100), crop_pct(x, 0, w, 100), secs(1))};
    };
    EXPECT_EQ(failure(compile(ops(50.0000001, 50.0000001))), "animated clip crop / c1");
    auto inside = compile(ops(50, 50));
    ASSERT_TRUE(inside && *inside) << failure(inside);
    EXPECT_DOUBLE_EQ((*inside)->points.back().crop_x, 0.5);
}

TEST(CompileVideoTransform, CropPixelsAreFractionsOfTheStoredSize) {
    TransformContext ctx = hd_context();
    ctx.crop_reference_width = 4000;  // a source stored larger than it is shown
    types::CropRect from{DimensionValue::px(0), DimensionValue::px(0), DimensionValue::px(4000), DimensionValue::px(1080)};
    types::CropRect to{DimensionValue::px(1000), DimensionValue::px(0), DimensionValue::px(2000), DimensionValue::px(1080)};
    auto spec = compile({.crop = moving(from, to, secs(1))}, ctx);
    ASSERT_TRUE(spec && *spec) << failure(spec);
    EXPECT_EQ((*spec)->points.back().crop_x, 0.25);
    EXPECT_EQ((*spec)->points.back().crop_width, 0.5);
}

TEST(CompileVideoTransform, KeyframesAreConvertedEachByItsOwnUnit) {
    // From the centre in percent to 480 px right of the left edge.
    auto spec = compile({.position = moving(pct(50, 50), px(480, 0), secs(1))}, hd_context(31));
    ASSERT_TRUE(spec && *spec) << failure(spec);
    ASSERT_EQ((*spec)->points.size(), 2u);
    EXPECT_EQ((*spec)->points[0].translate_x, 0.0);
    EXPECT_EQ((*spec)->points[1].frame, 30u);
    EXPECT_EQ((*spec)->points[1].translate_x, 0.25);
}

TEST(CompileVideoTransform, LinearMotionThinsToItsEnds) {
    auto spec = compile({.position = moving(px(0, 0), px(990, 0), secs(99, 30))});
    ASSERT_TRUE(spec && *spec) << failure(spec);
    const auto& points = (*spec)->points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].frame, 0u);
    EXPECT_EQ(points[1].frame, 99u);
    EXPECT_DOUBLE_EQ(points[1].translate_x, 990.0 / 1920);
    // The transform's own values are the first point's.
    EXPECT_EQ(values_of(**spec), values_of(points[0]));
}

TEST(CompileVideoTransform, HoldsAndEasesKeepTheFramesThatLeaveTheLine) {
    // Held until 1 s, then a jump: frames 0, 29 (last of the hold) and 30.
    auto held = compile({.rotation = moving(10.0, 20.0, secs(1), types::easing::Hold{})});
    ASSERT_TRUE(held && *held) << failure(held);
    std::vector<std::uint32_t> frames;
    for (const auto& p : (*held)->points) frames.push_back(p.frame);
    EXPECT_EQ(frames, (std::vector<std::uint32_t>{0, 29, 30, 99}));

    auto eased = compile({.rotation = moving(0.0, 90.0, secs(1), types::easing::EaseInOut{})});
    ASSERT_TRUE(eased && *eased);
    EXPECT_GT((*eased)->points.size(), 4u);
    EXPECT_LE((*eased)->points.size(), 32u);
}

TEST(CompileVideoTransform, ScaleWithAMovingAnchorKeepsEveryFrame) {
    const types::SpatialOps ops{.scale = moving(scale_pct(100, 100), scale_pct(200, 200), secs(3)),
                                .anchor = moving(pct(0, 0), pct(100, 100), secs(3))};
    auto spec = compile(ops);
    ASSERT_TRUE(spec && *spec);
    ASSERT_EQ((*spec)->points.size(), 100u);
    for (std::uint32_t m = 0; m < 100; ++m) EXPECT_EQ((*spec)->points[m].frame, m);
    // Either one alone thins.
    auto scale_only = compile({.scale = ops.scale});
    ASSERT_TRUE(scale_only && *scale_only);
    EXPECT_LT((*scale_only)->points.size(), 100u);
}

TEST(CompileVideoTransform, AZeroFrameClipSamplesNothing) {
    auto spec = compile({.rotation = moving(30.0, 60.0, secs(1))}, hd_context(0));
    ASSERT_TRUE(spec && *spec) << failure(spec);
    EXPECT_TRUE((*spec)->points.empty());
    EXPECT_EQ((*spec)->rotation_degrees, 30.0);
}

TEST(CompileVideoTransform, MissingDimensions) {
    TransformContext no_sequence = hd_context();
    no_sequence.sequence_height = 0;
    EXPECT_EQ(failure(compile({}, no_sequence)), "clip transform without sequence dimensions / c1");

    TransformContext no_source = hd_context();
    no_source.source_width = 0;
    no_source.crop_reference_width = 0;
    auto identity = compile({}, no_source);
    ASSERT_TRUE(identity) << failure(identity);
    EXPECT_FALSE(*identity);
    EXPECT_EQ(failure(compile({.rotation = Static{5.0}}, no_source)), "clip transform without source dimensions / c1");
}

TEST(CompileVideoTransform, BlendModesAndMasksNeedTheCompositor) {
    auto dissolve = compile({}, hd_context(), BlendMode::Dissolve);
    ASSERT_TRUE(dissolve);
    EXPECT_FALSE(*dissolve);  // drawn as normal

    auto multiply = compile({}, hd_context(), BlendMode::Multiply);
    ASSERT_TRUE(multiply && *multiply);
    EXPECT_EQ((*multiply)->blend_mode, 1u);

    types::Mask mask;
    mask.shape = types::mask_shape::Ellipse{0.5, 0.5, 0.25, 0.25};
    mask.params.opacity = 1.0;
    auto masked = compile({}, hd_context(), BlendMode::Normal, {mask});
    ASSERT_TRUE(masked && *masked) << failure(masked);
    ASSERT_EQ((*masked)->mask_frames.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<tl::MaskEllipse>((*masked)->mask_frames[0].masks[0].shape));

    mask.params.feather = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(failure(compile({}, hd_context(), BlendMode::Normal, {mask})), "video clip mask parameters / c1");
}

// Whatever the compiler emits, the graph builder must take as it is.
TEST(CompileVideoTransform, EveryKindOfTransformPassesTheGraphBuildersChecks) {
    types::Mask outline;
    outline.shape = types::mask_shape::FreeForm{{{0.1, 0.1, 0, 0, 0.1, 0}, {0.9, 0.2}, {0.4, 0.9, 0.1, 0.1, 0, 0}}, true};
    outline.params = {.feather = 3.0, .expansion = -1.0, .opacity = 0.8, .inverted = true,
                      .blend_mode = types::MaskBlendMode::Subtract};
    types::BezierPath end = std::get<types::mask_shape::FreeForm>(outline.shape).points;
    for (auto& p : end) p.y *= 0.5;
    outline.path_keyframes = types::KeyframeTrack<types::BezierPath>{
        {{secs(0), std::get<types::mask_shape::FreeForm>(outline.shape).points, {}}, {secs(2), end, {}}}};
    types::Mask box;
    box.shape = types::mask_shape::Rect{0.2, 0.2, 0.5, 0.5};
    box.params.opacity = 1.0;

    struct Case {
        const char* name;
        types::SpatialOps ops;
        BlendMode blend;
        std::vector<types::Mask> masks;
    };
    const std::vector<Case> cases = {
        {"moving and turning",
         {.position = moving(px(0, 0), pct(80, 20), secs(2), types::easing::EaseOut{}),
          .rotation = moving(0.0, 720.0, secs(3))},
         BlendMode::Screen,
         {}},
        {"scale about a moving anchor",
         {.scale = moving(scale_pct(50, 50), scale_pct(150, 120), secs(3)),
          .anchor = moving(pct(0, 0), pct(100, 100), secs(3))},
         BlendMode::Normal,
         {}},
        {"animated crop", {.crop = moving(crop_pct(0, 0, 100, 100), crop_pct(25, 10, 50, 80), secs(2))}, BlendMode::Normal, {}},
        {"masks only", {}, BlendMode::Normal, {box, outline}},
        {"blend only", {}, BlendMode::Luminosity, {}},
    };
    for (const Case& c : cases) {
        auto transform = compile(c.ops, hd_context(), c.blend, c.masks);
        ASSERT_TRUE(transform && *transform) << c.name << ": " << failure(transform);
        tl::ClipSpec clip;
        clip.source = tl::clip_source::MediaFile{"/media/a.mov"};
        clip.duration = 100;
        clip.transform = std::move(**transform);
        tl::TrackSpec track;
        track.kind = tl::TrackKind::VideoOnly;
        track.clips.push_back(std::move(clip));
        tl::TimelineSpec timeline;
        timeline.tracks.push_back(std::move(track));
        timeline.profile = {.width = 1920, .height = 1080, .frame_rate_num = 30, .frame_rate_den = 1,
                            .sample_aspect_num = 1, .sample_aspect_den = 1, .display_aspect_num = 16,
                            .display_aspect_den = 9, .colorspace = 709};
        auto checked = timeline.validate();
        EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error().message());
    }
}

TEST(TransformPointIsIdentity, ToleranceAndAnchor) {
    tl::VideoTransformValues p;
    EXPECT_TRUE(transform_point_is_identity(p));
    p.anchor_x = 7;
    EXPECT_TRUE(transform_point_is_identity(p));
    p.scale_x = 1 + 1e-13;
    EXPECT_TRUE(transform_point_is_identity(p));
    p.scale_x = 1 + 1e-11;
    EXPECT_FALSE(transform_point_is_identity(p));
    p.scale_x = 1;
    p.crop_height = 0.999;
    EXPECT_FALSE(transform_point_is_identity(p));
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
