// The reference match's own rows: identical scans, the aligned start
// frame's rounding, a start past the reference, a short graphic, one changed
// pixel and the nearest-neighbour fit.

#include "agent/tools/tools_graphics_match.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace match_rows = tavik::commands::agent_tools::tools_graphics_match;

// `count` frames of a 96 × 54 scan, frame k filled with k (so every frame
// differs from every other).
match_rows::LumaFrames match_rows_scan(std::size_t count, std::uint8_t offset = 0) {
    match_rows::LumaFrames frames{96, 54, {}};
    for (std::size_t k = 0; k < count; ++k) frames.maps.emplace_back(96 * 54, std::uint8_t(k + offset));
    return frames;
}

TEST(GraphicMatchRows, IdenticalScansPickFramesFiveApartAtTheLastCell) {
    const auto scan = match_rows_scan(30);
    const auto report = match_rows::reference_match(scan, scan, 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->at("mean_diff"), 0);
    const auto& worst = report->at("worst");
    ASSERT_EQ(worst.size(), 5u);
    const double times[] = {0.0, 0.5, 1.0, 1.5, 2.0};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(worst[i].at("time_sec"), times[i]);
        EXPECT_EQ(worst[i].at("diff"), 0);
        EXPECT_EQ(worst[i].at("where"), "bottom right");
    }
}

TEST(GraphicMatchRows, TheStartFrameAndThePairs) {
    // Reference frame k holds k; the graphic is the reference from frame g
    // on, so the mean difference is 0 only when g is what the start rounds to.
    const auto reference = match_rows_scan(40);
    struct Row {
        double start;
        std::uint8_t first_frame;
    };
    for (const Row& row : {Row{0.04, 0}, Row{0.05, 1}, Row{-2.0, 0}, Row{1.25, 13}}) {
        SCOPED_TRACE(row.start);
        const auto report = match_rows::reference_match(reference, match_rows_scan(5, row.first_frame), row.start);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->at("mean_diff"), 0);
    }
    EXPECT_FALSE(match_rows::reference_match(match_rows_scan(30), match_rows_scan(10), 5.0)) << "g = 50 of 30 frames";
    // Twelve pairs: picks at least five frames apart leave at most three.
    const auto short_graphic = match_rows::reference_match(reference, match_rows_scan(12, 100), 0);
    ASSERT_TRUE(short_graphic);
    EXPECT_LE(short_graphic->at("worst").size(), 3u);
}

TEST(GraphicMatchRows, OnePixelAndTheFit) {
    match_rows::LumaMap a(100, 0);
    match_rows::LumaMap b = a;
    b[0] = 255;
    const auto score = match_rows::frame_diff(a, b, 10, 10);
    EXPECT_DOUBLE_EQ(score.worst, 100.0 * (255.0 / 64) / 255);
    EXPECT_DOUBLE_EQ(score.worst, 1.5625);
    EXPECT_EQ(score.cell, 0u);
    EXPECT_DOUBLE_EQ(score.mean, 1.0);

    match_rows::LumaMap four(16);
    for (std::size_t i = 0; i < 16; ++i) four[i] = std::uint8_t(i);
    // Source pixels (0,0), (2,0), (0,2), (2,2).
    EXPECT_EQ(match_rows::fitted(four, 4, 4, 2, 2), (match_rows::LumaMap{0, 2, 8, 10}));
    EXPECT_EQ(match_rows::place(0, 96, 54), "top left");
    EXPECT_EQ(match_rows::place(42, 96, 54), "center");
    EXPECT_EQ(match_rows::place(83, 96, 54), "bottom right");
}

}  // namespace
