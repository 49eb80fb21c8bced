// Graphic still names and the clamped render time.

#include "agent/tools/tools_graphics_still.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::tools_graphics_still {
namespace {

TEST(GraphicStillNames, StemsAndClampedTimes) {
    EXPECT_EQ(still_stem("/p/Graphics/Intro.html", 0), "Intro still 0.0s");
    EXPECT_EQ(still_stem("/p/Graphics/Intro.html", 12.34), "Intro still 12.3s");
    EXPECT_EQ(still_stem("/p/Graphics/a:b.html", 1), "a b still 1.0s");
    EXPECT_EQ(still_stem("/p/Graphics/", 1), "still 1.0s");
    EXPECT_EQ(still_time(-3, 4), 0);
    EXPECT_EQ(still_time(9, 4), 4);
    EXPECT_EQ(still_time(4, 4), 4);
    EXPECT_EQ(still_time(1, -2), 0);
    EXPECT_EQ(still_time(1, std::nan("")), 0);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_still
