#include "html_engine/graphics_placement.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::html_engine {
namespace {

TEST(GraphicsPlacements, ActiveLayersByTrack) {
    const std::vector<GraphicsPlacement> placements = {
        {"top.html", 0, 10, 0, 2, std::nullopt},
        {"low-a.html", 2, 5, 1.5, 0, std::nullopt},
        {"low-b.html", 0, 5, 0, 0, "{}"},
        {"later.html", 5, 6, 0, 1, std::nullopt},
    };
    auto at_start = active_layers(placements, 2);
    ASSERT_EQ(at_start.size(), 3u);
    EXPECT_EQ(at_start[0].first.path, "low-a.html");
    EXPECT_EQ(at_start[0].second, 1.5);  // page time at start is the offset
    EXPECT_EQ(at_start[1].first.path, "low-b.html");
    EXPECT_EQ(at_start[2].first.path, "top.html");
    // The end is exclusive.
    auto at_end = active_layers(placements, 5);
    ASSERT_EQ(at_end.size(), 2u);
    EXPECT_EQ(at_end[0].first.path, "later.html");
    EXPECT_EQ(at_end[1].first.path, "top.html");
}

TEST(GraphicsPlacements, Equality) {
    const GraphicsPlacement a{"a.html", 0, 1, 0, 0, "{}"};
    GraphicsPlacement b = a;
    EXPECT_EQ(a, b);
    b.state = std::nullopt;
    EXPECT_NE(a, b);
    b = a;
    b.state = "{ }";
    EXPECT_NE(a, b);
    b = a;
    b.track = 1;
    EXPECT_NE(a, b);
    GraphicsPlacement nan = a;
    nan.offset = std::nan("");
    EXPECT_NE(nan, nan);
}

}  // namespace
}  // namespace tavik::html_engine
