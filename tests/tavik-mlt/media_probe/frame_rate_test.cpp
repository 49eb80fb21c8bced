#include "tavik-mlt/media_probe/frame_rate.hpp"

#include <gtest/gtest.h>

namespace tavik::mlt::media_probe {
namespace {

TEST(FrameRateCorrection, TimeBaseRatesAreReplacedByTheTimestampsRate) {
    EXPECT_EQ(corrected_frame_rate({0, 40, 80, 120}, 90000), 25.0);
    EXPECT_EQ(corrected_frame_rate({0, 40, 80, 120}, 1000), 25.0);
    EXPECT_EQ(corrected_frame_rate({0, 40, 80, 120}, 999.9), std::nullopt);
    EXPECT_EQ(corrected_frame_rate({0, 40, 40, 120}, 90000), std::nullopt);
    EXPECT_EQ(corrected_frame_rate({0, 80, 40}, 90000), std::nullopt);
    EXPECT_EQ(corrected_frame_rate({0}, 90000), std::nullopt);
    // Not below half the reported rate, or not below 500: no correction.
    EXPECT_EQ(corrected_frame_rate({0, 1, 2}, 1000), std::nullopt);
    EXPECT_EQ(corrected_frame_rate({0, 1, 2, 3}, 1e9), std::nullopt);
    // Not snapped to a standard rate.
    EXPECT_NEAR(*corrected_frame_rate({0, 33, 67, 100}, 90000), 30.0, 1e-9);
    EXPECT_NEAR(*corrected_frame_rate({0, 33, 66, 100, 133}, 90000), 4000.0 / 133.0, 1e-9);
}

}  // namespace
}  // namespace tavik::mlt::media_probe
