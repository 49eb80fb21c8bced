// The render stage's rules: which divisor a render uses, the sizes the
// motion lane renders at, the options that name the graph, and when a frame
// must be fitted into the sequence's canvas.

#include <gtest/gtest.h>

#include "preview/monitors/program/mlt_path/render_plan.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {
namespace {

TEST(RenderPlan, TheRequestsDivisorOnlyForAReadyMotionRequest) {
    struct Case {
        bool ready, motion;
        std::uint8_t divisor;
    };
    const Case cases[] = {{true, true, 3}, {true, false, 2}, {false, true, 2}, {false, false, 2}};
    for (const Case& c : cases) EXPECT_EQ(render_divisor(3, c.ready, c.motion, 2), c.divisor);
}

TEST(RenderPlan, ReducedSizesAreEvenAndAtLeastTwo) {
    struct Case {
        RenderSize output;
        std::uint8_t divisor;
        RenderSize reduced;
    };
    const Case cases[] = {
        {{1920, 1080}, 3, {640, 360}}, {{10, 10}, 8, {2, 2}},    {{1920, 1080}, 1, {1920, 1080}},
        {{1920, 1080}, 0, {1920, 1080}}, {{1366, 768}, 4, {340, 192}}, {{2, 2}, 2, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.divisor));
        EXPECT_EQ(reduced_size(c.output, c.divisor), c.reduced);
        EXPECT_EQ(render_size(ScrubGraphLane::Motion, c.output, c.divisor), c.reduced);
        EXPECT_EQ(render_size(ScrubGraphLane::Preview, c.output, c.divisor), c.output);
        EXPECT_EQ(render_size(ScrubGraphLane::SharedPlayback, c.output, c.divisor), c.output);
    }
}

TEST(RenderPlan, OptionsCarryTheDivisorOnlyOnTheMotionLane) {
    const auto motion = render_options(ScrubGraphLane::Motion, 4, true, false);
    EXPECT_EQ(motion.bytes(), (std::array<std::uint8_t, 6>{1, 1, 0, 0, 0, 4}));
    const auto preview = render_options(ScrubGraphLane::Preview, 4, false, true);
    EXPECT_EQ(preview.bytes(), (std::array<std::uint8_t, 6>{0, 1, 1, 0, 0, 1}));
    EXPECT_EQ(render_options(ScrubGraphLane::SharedPlayback, 4, false, true), preview);
}

TEST(RenderPlan, UnknownSizesCountAsAspectMatched) {
    EXPECT_TRUE(aspect_matched({1920, 1080}, {1280, 720}));
    EXPECT_FALSE(aspect_matched({1920, 1080}, {1440, 1080}));
    EXPECT_TRUE(aspect_matched({0, 1080}, {1440, 1080}));
    EXPECT_TRUE(aspect_matched({1920, 1080}, {1440, 0}));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_path
