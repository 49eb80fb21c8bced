#include "mlt_engine/compiler/video_fade.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tavik::mlt_engine::compiler {
namespace {

namespace tl = mlt::timeline;

tl::ClipSpec clip_of(std::uint32_t duration, double opacity) {
    tl::ClipSpec clip;
    clip.duration = duration;
    clip.opacity = opacity;
    return clip;
}

void expect_points(const tl::ClipSpec& clip, const std::vector<tl::AutomationPoint>& expected) {
    ASSERT_TRUE(clip.opacity_curve);
    const auto& points = clip.opacity_curve->points;
    ASSERT_EQ(points.size(), expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].frame, expected[i].frame) << i;
        EXPECT_NEAR(points[i].value, expected[i].value, 1e-12) << i;
        EXPECT_EQ(points[i].interpolation, 1) << i;
    }
}

TEST(ComposeVideoFades, FadesMultiplyTheStaticOpacity) {
    tl::ClipSpec clip = clip_of(100, 0.8);
    const VideoFade fades[] = {{10, false}, {20, true}};
    compose_video_fades(clip, fades);
    EXPECT_EQ(clip.opacity, 0.0);
    expect_points(clip, {{0, 0.0, 1}, {10, 0.8, 1}, {80, 0.8, 1}, {100, 0.0, 1}});
}

TEST(ComposeVideoFades, FadesOverlappingOnAShortClipMultiply) {
    // Fade in and out over the whole clip: (e/4) × ((4 - e)/4), a parabola.
    tl::ClipSpec clip = clip_of(4, 1.0);
    const VideoFade fades[] = {{4, false}, {4, true}};
    compose_video_fades(clip, fades);
    expect_points(clip, {{0, 0.0, 1}, {1, 0.1875, 1}, {2, 0.25, 1}, {3, 0.1875, 1}, {4, 0.0, 1}});
}

TEST(ComposeVideoFades, ExistingAutomationIsFoldedIn) {
    // Linear 1.0 → 0.5 over frames 0..50, then held 0.5 to frame 80, then 1.0.
    tl::ClipSpec clip = clip_of(100, 1.0);
    clip.opacity_curve = tl::AutomationCurve{{{0, 1.0, 1}, {50, 0.5, 0}, {80, 1.0, 1}}};
    const VideoFade fade_out[] = {{10, true}};
    compose_video_fades(clip, fade_out);
    // The held value lasts up to and including frame 80; from 81 on the last
    // point's value holds, faded over the last 10 frames.
    expect_points(clip, {{0, 1.0, 1}, {50, 0.5, 1}, {80, 0.5, 1}, {81, 1.0, 1}, {90, 1.0, 1}, {100, 0.0, 1}});
    EXPECT_EQ(clip.opacity, 1.0);
}

TEST(ComposeVideoFades, BeforeTheFirstPointTheStaticOpacityHolds) {
    tl::ClipSpec clip = clip_of(40, 0.5);
    clip.opacity_curve = tl::AutomationCurve{{{20, 1.0, 1}, {30, 0.0, 1}}};
    const VideoFade fade_in[] = {{10, false}};
    compose_video_fades(clip, fade_in);
    expect_points(clip, {{0, 0.0, 1}, {10, 0.5, 1}, {19, 0.5, 1}, {20, 1.0, 1}, {30, 0.0, 1}, {40, 0.0, 1}});
}

TEST(ComposeVideoFades, AFlatResultBecomesAStaticOpacity) {
    tl::ClipSpec clip = clip_of(50, 0.0);
    clip.opacity_curve = tl::AutomationCurve{{{0, 0.0, 1}, {50, 0.0, 1}}};
    const VideoFade fade_in[] = {{10, false}};
    compose_video_fades(clip, fade_in);
    EXPECT_EQ(clip.opacity, 0.0);
    EXPECT_FALSE(clip.opacity_curve);
}

TEST(ComposeVideoFades, NoFadesChangeNothing) {
    tl::ClipSpec clip = clip_of(50, 0.7);
    clip.opacity_curve = tl::AutomationCurve{{{0, 0.2, 0}, {10, 0.7, 1}}};
    const tl::ClipSpec before = clip;
    compose_video_fades(clip, {});
    EXPECT_EQ(clip, before);
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler
