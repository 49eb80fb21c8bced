#include "types/caption/inline/transform_timing.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace tavik::types::caption::inline_tags {
namespace {

TEST(TransformTiming, ShapeAndParameters) {
    const auto parts = split_transform("t ( 0, 1000 ,, \\fs40\\b1)");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->parameters, "0, 1000");
    EXPECT_EQ(parts->tags, "\\fs40\\b1");
    EXPECT_FALSE(split_transform("t(0,1000)"));
    EXPECT_FALSE(split_transform("tx(\\b1)"));
    EXPECT_FALSE(is_transform_form("t"));
    EXPECT_TRUE(is_transform_form("t()"));

    struct Case {
        const char* parameters;
        std::optional<TransformParameters> read;
    };
    const Case cases[] = {
        {"", TransformParameters{0, 0, 1}},
        {"2", TransformParameters{0, 0, 2}},
        {"100.9, -5.5", TransformParameters{100, -5, 1}},
        {"1,2,0.5", TransformParameters{1, 2, 0.5}},
        {"1,2,3,4", std::nullopt},
        {"1,x", std::nullopt},
        {"1,inf", std::nullopt},
        {"1,,2", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        const auto read = parse_transform_parameters(c.parameters);
        ASSERT_EQ(read.has_value(), c.read.has_value());
        if (!read) continue;
        EXPECT_EQ(read->t1, c.read->t1);
        EXPECT_EQ(read->t2, c.read->t2);
        EXPECT_EQ(read->accel, c.read->accel);
    }
}

TEST(TransformTiming, Progress) {
    struct Case {
        TransformParameters timing;
        double at_ms;
        double progress;
    };
    const Case cases[] = {
        {{0, 1000, 1}, 500, 0.5},
        {{0, 1000, 2}, 500, 0.25},
        {{0, 0, 1}, 500, 0.25},  // the end of a 2000 ms cue
        {{100, 200, 1}, 50, 0},
        {{100, 200, 1}, 200, 1},
        {{500, 500, 1}, 500, 1},
        {{500, 500, 1}, 499, 0},
        {{1000, 0, 1}, 1500, 0.5},
        {{300, 100, 1}, 400, 1},  // an end before the start
        // Acceleration that overflows: finite progress only.
        {{0, 1000, -2000}, 500, 1},
        {{0, 1000, 0}, 500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at_ms);
        EXPECT_EQ(transform_progress(c.timing, c.at_ms, 2000), c.progress);
    }
    EXPECT_EQ(transform_progress({0, 1000, 1}, std::nan(""), 2000), 0);
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
