// Sequence stops without a renderer: the frame windows around the shown
// frames within their render budget, the held stretches against the
// reference, and the finding's words.

#include "agent/tools/sequence_stops.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace tavik::commands::agent_tools::sequence_stops {
namespace {

TEST(SequenceStopsWindows, AroundTheShownFramesWithinTheBudget) {
    const std::uint32_t near[] = {100, 110};
    EXPECT_EQ(windows(near, 1000, 24), (std::vector<FrameWindow>{{88, 123}}));
    const std::uint32_t early[] = {5};
    EXPECT_EQ(windows(early, 1000, 24), (std::vector<FrameWindow>{{0, 18}}));
    // 29.97: half a second is 15 frames each side.
    const std::uint32_t one[] = {100};
    EXPECT_EQ(windows(one, 1000, 29.97), (std::vector<FrameWindow>{{85, 116}}));

    // Eleven separate windows of 15 frames (rate 14: 7 each side): ten fit
    // the 150 frames, the eleventh is dropped.
    std::vector<std::uint32_t> apart;
    for (std::uint32_t i = 0; i < 11; ++i) apart.push_back(10 + i * 100);
    const std::vector<FrameWindow> kept = windows(apart, 5000, 14);
    ASSERT_EQ(kept.size(), 10U);
    for (const FrameWindow& w : kept) EXPECT_EQ(w.end - w.first, 15U);
    // A sequence one frame long has a window of one frame: skipped.
    const std::uint32_t only[] = {0};
    EXPECT_TRUE(windows(only, 1, 24).empty());

    // However many frames are shown, at most 150 are rendered; one window
    // longer than the budget ends the list.
    std::vector<std::uint32_t> many(40);
    std::iota(many.begin(), many.end(), 0);
    for (std::uint32_t& f : many) f *= 97;
    std::vector<std::uint32_t> dense(500);
    std::iota(dense.begin(), dense.end(), 0);
    EXPECT_TRUE(windows(dense, 4000, 25).empty());
    for (const double rate : {23.976, 25.0, 29.97, 60.0}) {
        std::uint32_t rendered = 0;
        for (const FrameWindow& w : windows(many, 4000, rate)) rendered += w.end - w.first;
        EXPECT_LE(rendered, kMaxRenderedFrames) << rate;
        EXPECT_GT(rendered, 0U) << rate;
    }
}

std::vector<Span> held_in(std::vector<double> changes, double reference, double rate) {
    const std::vector<Track> window{{0, std::move(changes)}};
    return held_spans(window, std::vector<double>(100, reference), rate);
}

TEST(SequenceStopsHeld, StillFramesAgainstAMovingReference) {
    // A still picture is held only where the reference moves (0.3 or more)
    // and the change is at most a fifth of it.
    EXPECT_TRUE(held_in(std::vector<double>(48, 0.0), 0.2, 24).empty());
    EXPECT_FALSE(held_in(std::vector<double>(48, 0.25), 5, 24).empty());
    EXPECT_TRUE(held_in(std::vector<double>(48, 1.1), 5, 24).empty());

    // At 24 fps (step 2) frames 10 and 11 held: 8/24 to 12/24 s, kept; the
    // single frame 10 gives 3/24 s and is dropped.
    std::vector<double> two(30, 50.0);
    two[10] = two[11] = 0;
    const std::vector<Span> kept = held_in(two, 5, 24);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_DOUBLE_EQ(kept[0].first, 8.0 / 24);
    EXPECT_DOUBLE_EQ(kept[0].second, 12.0 / 24);
    std::vector<double> single(30, 50.0);
    single[10] = 0;
    EXPECT_TRUE(held_in(single, 5, 24).empty());

    // Two runs overlapping after the pull-back become one span.
    std::vector<double> runs(40, 50.0);
    for (int i = 10; i < 16; ++i) runs[i] = 0;
    runs[17] = 0;
    const std::vector<Span> joined = held_in(runs, 5, 24);
    ASSERT_EQ(joined.size(), 1U);
    EXPECT_DOUBLE_EQ(joined[0].second, 18.0 / 24);
}

TEST(SequenceStopsIssue, TheFindingNamesTheKeptSpans) {
    // Held 1.0-1.5 s and 2.0-2.25 s at 24 fps (after the two-frame pull-back).
    std::vector<double> changes(96, 50.0);
    for (int i = 26; i < 36; ++i) changes[i] = 0;
    for (int i = 50; i < 54; ++i) changes[i] = 0;
    const std::vector<Track> window{{0, changes}};
    const auto found = issue(window, std::vector<double>(60, 5), std::nullopt, 24);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->finding.at("kind"), "stands_still");
    EXPECT_EQ(found->finding.at("text"), "stands still 1.00-1.50 s (12 frames), 2.00-2.25 s (6 frames)");
    EXPECT_NE(found->finding.at("detail").get<std::string>().find("(1.00-2.25 s)"), std::string::npos)
        << found->finding.dump();
    EXPECT_EQ(found->spans.size(), 2U);
    // Nothing where the reference does not move.
    EXPECT_FALSE(issue(window, std::vector<double>(60, 0), std::nullopt, 24).has_value());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::sequence_stops
