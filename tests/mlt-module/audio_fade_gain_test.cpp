#include "audio_fade_gain.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::module::test {
namespace {

TEST(AudioFadeGain, Curves) {
    struct Case {
        int curve;
        double x;
        double gain;
    };
    const Case cases[] = {
        {1, 0.25, 0.25},  {1, -3.0, 0.0},          {1, 7.0, 1.0},         {0, 0.5, 0.5},
        {2, 0.5, std::sqrt(0.5)}, {2, 1.0, 1.0}, {3, 0.0, 1.0e-5},      {3, 1.0, 1.0},
        {3, 0.5, std::pow(10.0, -2.5)},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(tavik_audio_fade_gain(c.curve, c.x), c.gain, 1e-12) << c.curve << " " << c.x;
    }
    EXPECT_GT(tavik_audio_exponential_fade_gain(-1.0), 0.0);
}

} // namespace
} // namespace tavik::module::test
