#include "tavik-mlt/src/timeline/audio_filter_validation.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::mlt::timeline {
namespace {

namespace af = audio_filter;

TEST(AudioFilterValidate, AcceptsOnlyTheServicesOptionRanges) {
    struct Case {
        AudioFilterSpec filter;
        std::uint32_t sample_rate;
        bool accepted;
    };
    const Case cases[] = {
        {af::ParametricEq{1000, 0.7, -3}, 48000, true},
        {af::ParametricEq{1000, 0, -3}, 48000, false},
        {af::ParametricEq{1000, 1e-310, -3}, 48000, false},  // subnormal q
        {af::ParametricEq{1000, 1, 901}, 48000, false},
        {af::Compressor{0.5, 20, 20, 250}, 48000, true},
        {af::Compressor{0.0009, 2, 20, 250}, 48000, false},
        {af::Limiter{0.0625, 8000}, 48000, true},
        {af::Limiter{0.0624, 50}, 48000, false},
        {af::Limiter{1, 8000.5}, 48000, false},
        {af::Reverb{-0.0, 1, 90000, 1}, 48000, true},
        {af::Reverb{0.5, 0.5, 90001, 0.5}, 48000, false},
        {af::DeNoise{NAN}, 48000, false},
        {af::DeEsser{11000, 2, 6, -20}, 48000, true},
        {af::DeEsser{11000, 2, 6, -20}, 22050, false},  // limit 9922.5
        {af::DeEsser{1999, 2, 6, -20}, 48000, false},
        {af::Gate{0.1, 0.1, 0.01, 9000}, 48000, true},
        {af::Gate{0.1, 0.1, 0.001, 9000}, 48000, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto result = validate_audio_filter(cases[i].filter, cases[i].sample_rate, "track 0 clip 1 filter 2");
        EXPECT_EQ(result.has_value(), cases[i].accepted) << "case " << i;
        if (!result) {
            EXPECT_EQ(result.error().message(),
                      "invalid timeline: track 0 clip 1 filter 2 has parameters outside the pinned MLT ABI");
        }
    }
}

}  // namespace
}  // namespace tavik::mlt::timeline
