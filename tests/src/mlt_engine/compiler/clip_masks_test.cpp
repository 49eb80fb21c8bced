#include "mlt_engine/compiler/clip_masks.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

namespace tl = mlt::timeline;
using types::Mask;
using types::Time;

constexpr ScalarTiming k30fps100{30, 1, 100};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Mask rect_mask(double opacity = 1.0, double feather = 0.0) {
    Mask m;
    m.shape = types::mask_shape::Rect{0.1, 0.2, 0.3, 0.4};
    m.params = {.feather = feather, .expansion = 0.0, .opacity = opacity};
    return m;
}

Mask triangle(bool closed) {
    Mask m;
    m.shape = types::mask_shape::FreeForm{{{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}}, closed};
    m.params = {.feather = 0.0, .expansion = 0.0, .opacity = 1.0};
    return m;
}

std::string unsupported_feature(const MltCompileError& e) {
    const auto* u = e.as<compile_error_kind::Unsupported>();
    return u ? u->feature + " / " + u->context : e.message();
}

TEST(CompileMasks, NoMasksGiveNoFrames) {
    auto frames = compile_masks({}, k30fps100, "clip");
    ASSERT_TRUE(frames);
    EXPECT_TRUE(frames->empty());
}

TEST(CompileMasks, StaticMasksAreSampledOnceAtFrameZero) {
    const std::vector<Mask> masks{rect_mask()};
    auto frames = compile_masks(masks, k30fps100, "clip");
    ASSERT_TRUE(frames) << frames.error().message();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0].frame, 0u);
    ASSERT_EQ((*frames)[0].masks.size(), 1u);
    const auto& rect = std::get<tl::MaskRectangle>((*frames)[0].masks[0].shape);
    EXPECT_EQ(rect, (tl::MaskRectangle{0.1, 0.2, 0.3, 0.4}));
}

TEST(CompileMasks, PathKeyframesOnAnyMaskSampleEveryFrame) {
    Mask moving = triangle(true);
    types::BezierPath start = std::get<types::mask_shape::FreeForm>(moving.shape).points;
    types::BezierPath end = start;
    for (auto& p : end) p.x += 0.05;
    moving.path_keyframes = types::KeyframeTrack<types::BezierPath>{
        {{Time::from_rational(0, 1), start, {}}, {Time::from_rational(3, 1), end, {}}}};
    const std::vector<Mask> masks{rect_mask(), moving};
    auto frames = compile_masks(masks, k30fps100, "clip");
    ASSERT_TRUE(frames) << frames.error().message();
    ASSERT_EQ(frames->size(), 100u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ((*frames)[i].frame, i);
        ASSERT_EQ((*frames)[i].masks.size(), 2u);
    }
    // The outline moves: frame 0 starts at the first vertex, frame 90 (3 s)
    // at the shifted one.
    const auto& first = std::get<tl::MaskPolygon>((*frames)[0].masks[1].shape);
    const auto& later = std::get<tl::MaskPolygon>((*frames)[90].masks[1].shape);
    EXPECT_DOUBLE_EQ(first.points[0].x, 0.1);
    EXPECT_DOUBLE_EQ(later.points[0].x, 0.15);
}

TEST(CompileMasks, ClosedFreeFormFlattensSixteenPointsPerSegment) {
    const std::vector<Mask> masks{triangle(true)};
    auto frames = compile_masks(masks, k30fps100, "clip");
    ASSERT_TRUE(frames) << frames.error().message();
    ASSERT_EQ(frames->size(), 1u);
    const auto& polygon = std::get<tl::MaskPolygon>((*frames)[0].masks[0].shape);
    ASSERT_EQ(polygon.points.size(), 48u);
    // Without handles every segment runs straight between its vertices:
    // sample 0 is the vertex, sample 8 the midpoint.
    EXPECT_EQ(polygon.points[0], (tl::MaskPoint{0.1, 0.1}));
    EXPECT_EQ(polygon.points[16], (tl::MaskPoint{0.9, 0.1}));
    EXPECT_EQ(polygon.points[32], (tl::MaskPoint{0.5, 0.9}));
    EXPECT_NEAR(polygon.points[8].x, 0.5, 1e-12);
    EXPECT_NEAR(polygon.points[40].x, 0.3, 1e-12);
    EXPECT_NEAR(polygon.points[40].y, 0.5, 1e-12);
}

TEST(CompileMasks, HandlesBendTheOutline) {
    Mask m;
    // Two vertices whose handles pull the segment between them upwards.
    m.shape = types::mask_shape::FreeForm{{{0.0, 0.5, 0, 0, 0.0, -0.4}, {1.0, 0.5, 0.0, -0.4, 0, 0}}, true};
    m.params.opacity = 1.0;
    const std::vector<Mask> masks{m};
    auto frames = compile_masks(masks, k30fps100, "clip");
    ASSERT_TRUE(frames);
    const auto& polygon = std::get<tl::MaskPolygon>((*frames)[0].masks[0].shape);
    ASSERT_EQ(polygon.points.size(), 32u);
    // Cubic (0,.5) (0,.1) (1,.1) (1,.5) at u = 1/2: (0.5, 0.2).
    EXPECT_NEAR(polygon.points[8].x, 0.5, 1e-12);
    EXPECT_NEAR(polygon.points[8].y, 0.2, 1e-12);
}

TEST(CompileMasks, MasksThatDrawNothingLeaveTheFrameOut) {
    Mask single_point = triangle(true);
    std::get<types::mask_shape::FreeForm>(single_point.shape).points.resize(1);
    const std::vector<Mask> masks{triangle(false), single_point};
    auto frames = compile_masks(masks, k30fps100, "clip");
    ASSERT_TRUE(frames);
    EXPECT_TRUE(frames->empty());
}

TEST(CompileMasks, ParametersAreClampedAndCarried) {
    struct Case {
        double opacity, feather, expansion;
        types::MaskBlendMode mode;
        bool inverted;
        double want_opacity, want_feather;
        std::uint32_t want_mode;
    };
    const Case cases[] = {
        {1.7, 2.0, -0.1, types::MaskBlendMode::Add, false, 1.0, 2.0, 0},
        {-0.2, -3.0, 0.25, types::MaskBlendMode::Subtract, true, 0.0, 0.0, 1},
        {0.5, 0.0, 0.0, types::MaskBlendMode::Intersect, false, 0.5, 0.0, 2},
    };
    for (const Case& c : cases) {
        Mask m = rect_mask();
        m.params = {c.feather, c.expansion, c.opacity, c.inverted, c.mode};
        const std::vector<Mask> masks{m};
        auto frames = compile_masks(masks, k30fps100, "clip");
        ASSERT_TRUE(frames) << frames.error().message();
        const tl::VideoMaskSpec& spec = (*frames)[0].masks[0];
        EXPECT_EQ(spec.opacity, c.want_opacity) << c.opacity;
        EXPECT_EQ(spec.feather, c.want_feather) << c.feather;
        EXPECT_EQ(spec.expansion, c.expansion);
        EXPECT_EQ(spec.mode, c.want_mode);
        EXPECT_EQ(spec.inverted, c.inverted);
    }
}

TEST(CompileMasks, BadValuesFailWithTheirFeature) {
    Mask nan_rect = rect_mask();
    std::get<types::mask_shape::Rect>(nan_rect.shape).width = kNaN;
    Mask inf_ellipse;
    inf_ellipse.shape = types::mask_shape::Ellipse{0.5, 0.5, std::numeric_limits<double>::infinity(), 0.1};
    Mask nan_handle = triangle(true);
    std::get<types::mask_shape::FreeForm>(nan_handle.shape).points[1].in_y = kNaN;
    Mask huge_handles;
    huge_handles.shape = types::mask_shape::FreeForm{
        {{0, 0, 0, 0, 1.5e308, 0}, {1.5e308, 0, 1.5e308, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}, true};
    Mask nan_feather = rect_mask(1.0, kNaN);
    Mask inf_opacity = rect_mask(std::numeric_limits<double>::infinity());
    struct Case {
        Mask mask;
        std::string want;
    };
    const Case cases[] = {
        {nan_rect, "video clip mask geometry / c1"},
        {inf_ellipse, "video clip mask geometry / c1"},
        {nan_handle, "video clip mask geometry / c1"},
        {huge_handles, "video clip mask geometry / c1"},
        {nan_feather, "video clip mask parameters / c1"},
        {inf_opacity, "video clip mask parameters / c1"},
    };
    for (const Case& c : cases) {
        const std::vector<Mask> masks{rect_mask(), c.mask};
        auto frames = compile_masks(masks, k30fps100, "c1");
        ASSERT_FALSE(frames) << c.want;
        EXPECT_EQ(unsupported_feature(frames.error()), c.want);
    }
}

TEST(CompileMasks, AnOpenOutlineIsNotCheckedAtAll) {
    // It draws nothing, so nothing of it can break the picture.
    Mask open = triangle(false);
    open.params.feather = kNaN;
    const std::vector<Mask> masks{open};
    auto frames = compile_masks(masks, k30fps100, "clip");
    ASSERT_TRUE(frames);
    EXPECT_TRUE(frames->empty());
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
