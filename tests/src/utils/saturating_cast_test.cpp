#include "utils/saturating_cast.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tavik::utils {
namespace {

TEST(SaturatingCast, TruncatesTowardZeroAndHoldsAtTheLimits) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(truncate_saturating<std::int32_t>(3.9), 3);
    EXPECT_EQ(truncate_saturating<std::int32_t>(-3.9), -3);
    EXPECT_EQ(truncate_saturating<std::int32_t>(nan), 0);
    EXPECT_EQ(truncate_saturating<std::int32_t>(inf), INT32_MAX);
    EXPECT_EQ(truncate_saturating<std::int32_t>(-inf), INT32_MIN);
    // The limits themselves and the last values before them.
    EXPECT_EQ(truncate_saturating<std::int32_t>(2147483647.9), INT32_MAX);
    EXPECT_EQ(truncate_saturating<std::int32_t>(2147483648.0), INT32_MAX);
    EXPECT_EQ(truncate_saturating<std::int32_t>(-2147483648.9), INT32_MIN);
    EXPECT_EQ(truncate_saturating<std::int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(truncate_saturating<std::int64_t>(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(truncate_saturating<std::uint8_t>(255.99), 255);
    EXPECT_EQ(truncate_saturating<std::uint8_t>(256.0), 255);
    EXPECT_EQ(truncate_saturating<std::uint8_t>(-0.9), 0);
    EXPECT_EQ(truncate_saturating<std::uint8_t>(-1e300), 0);
    EXPECT_EQ(truncate_saturating<std::uint32_t>(4294967295.5), UINT32_MAX);
}

TEST(SaturatingCast, NarrowsToFiniteSinglePrecision) {
    constexpr float max = std::numeric_limits<float>::max();
    EXPECT_EQ(narrow_saturating(1e300), max);
    EXPECT_EQ(narrow_saturating(-1e300), -max);
    EXPECT_EQ(narrow_saturating(0.1), 0.1F);
    EXPECT_TRUE(std::isnan(narrow_saturating(std::nan(""))));
}

}  // namespace
}  // namespace tavik::utils
