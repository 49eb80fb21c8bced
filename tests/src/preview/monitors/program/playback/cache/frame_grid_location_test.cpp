// Frame location on a playback's grid and the size its frames render at.

#include "preview/monitors/program/playback/cache/frame_grid_location.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavik::commands::metal_preview::program::playback::cache {
namespace {

TEST(PlaybackFrameLocation, TimesLandOnTheFrameThatHoldsThemWithAMillionthOfTolerance) {
    struct Case {
        mlt_engine::MltFrameGrid grid;
        double seconds;
        std::uint32_t frame;
    };
    const Case cases[] = {
        {{24, 1, 240}, 2.0, 48},
        {{24, 1, 240}, 1.99999999, 48},
        {{24, 1, 240}, 1.9999999, 47},
        {{24, 1, 240}, 3600.0, 239},  // past the end: the last frame
        {{24, 1, 240}, -0.0, 0},
        {{30000, 1001, 900}, 2002.0 / 30000.0, 2},
        {{24, 1, 240}, 1e300, 239},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(playback_frame_at(c.grid, c.seconds), c.frame);
    }
}

TEST(PlaybackFrameLocation, BadTimesAndEmptyGridsArePlaybackErrors) {
    const auto error_text = [](const mlt_engine::MltFrameGrid& grid, double seconds) {
        auto located = playback_frame_at(grid, seconds);
        return located ? std::string("ok") : located.error().to_string();
    };
    EXPECT_EQ(error_text({24, 1, 240}, -0.5), "Playback error: MLT playback frame location failed: invalid MLT frame time -0.5");
    EXPECT_EQ(error_text({24, 1, 240}, std::numeric_limits<double>::quiet_NaN()).rfind(
                  "Playback error: MLT playback frame location failed: invalid MLT frame time", 0),
              0u);
    EXPECT_EQ(error_text({0, 1, 240}, 1), "Playback error: MLT playback frame location failed: invalid MLT frame rate 0/1");
    EXPECT_EQ(error_text({24, 1, 0}, 1), "Playback error: MLT playback frame location failed: MLT sequence has no renderable frames");
}

TEST(PlaybackOutputSize, DivisorsShrinkToEvenSizes) {
    struct Case {
        std::uint32_t w, h;
        std::uint8_t divisor;
        OutputSize out;
    };
    const Case cases[] = {
        {1920, 1080, 1, {1920, 1080}}, {1920, 1080, 0, {1920, 1080}}, {1920, 1080, 4, {480, 270}},
        {1000, 562, 4, {250, 140}},    {1, 1, 1, {1, 1}},             {1, 1, 2, {2, 2}},
        {0, 0, 1, {1, 1}},             {1921, 1081, 1, {1920, 1080}}, {7, 3, 8, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "/" + std::to_string(c.divisor));
        EXPECT_EQ(playback_output_size(c.w, c.h, c.divisor), c.out);
    }
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache
