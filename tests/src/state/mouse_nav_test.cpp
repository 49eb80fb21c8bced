#include "state/mouse_nav.hpp"

#include <gtest/gtest.h>

namespace tavik::state::mouse_nav {
namespace {

TEST(MouseNav, ButtonsAndSwipesByTheirRules) {
    EXPECT_EQ(direction_for_button(8), "back");
    EXPECT_EQ(direction_for_button(9), "forward");
    for (unsigned other : {1u, 2u, 3u, 4u, 5u, 10u}) EXPECT_EQ(direction_for_button(other), std::nullopt) << other;
    EXPECT_EQ(direction_for_swipe(0.5), std::nullopt);
    EXPECT_EQ(direction_for_swipe(-0.5), std::nullopt);
    EXPECT_EQ(direction_for_swipe(0.51), "back");
    EXPECT_EQ(direction_for_swipe(-0.51), "forward");
}

TEST(MouseNav, WheelSourceRefreshesOnChangeAndAtMostTwiceASecond) {
    WheelSourceTracker tracker;
    int a = 0, b = 0;
    EXPECT_EQ(tracker.observe(&a, WheelKind::mouse, 10.0), "window.__tavikWheelSource='mouse'");
    EXPECT_EQ(tracker.observe(&a, WheelKind::mouse, 10.2), std::nullopt);
    EXPECT_EQ(tracker.observe(&a, WheelKind::trackpad, 10.3), "window.__tavikWheelSource='trackpad'");
    EXPECT_EQ(tracker.observe(&a, WheelKind::trackpad, 10.8), "window.__tavikWheelSource='trackpad'");
    EXPECT_EQ(tracker.observe(&b, WheelKind::trackpad, 10.9), "window.__tavikWheelSource='trackpad'");
    EXPECT_EQ(tracker.observe(&b, WheelKind::trackpad, 11.0), std::nullopt);
}

}  // namespace
}  // namespace tavik::state::mouse_nav
