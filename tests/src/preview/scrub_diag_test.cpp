#include "preview/scrub_diag.hpp"

#include <gtest/gtest.h>

namespace tavik::preview {
namespace {

TEST(ScrubDiag, LinesCarryTheClockWithOneDecimal) {
    EXPECT_EQ(scrub_diag_format(12.34, "retarget rev=1 -> 2 unchanged"), "[scrub_diag] @12.3 retarget rev=1 -> 2 unchanged");
    EXPECT_EQ(scrub_diag_format(0.0, "x"), "[scrub_diag] @0.0 x");
    const double first = scrub_diag_clock_ms();
    EXPECT_GE(scrub_diag_clock_ms(), first);
}

}  // namespace
}  // namespace tavik::preview
