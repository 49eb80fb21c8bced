// Freezes of a rendered result against a moving reference, the moments shown
// of them, the held spans and findings they stand on, and the beside note.

#include "agent/tools/export_stops.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::export_stops {
namespace {

const std::string kBlack(16, '\x00');
const std::string kWhite(16, '\xff');
const std::string kGray(16, '\x80');

// Ten samples per second: flicker for a second, gray (frozen) from 1 s to
// 3 s, flicker again to 4 s.
std::vector<std::string> freeze_in_the_middle() {
    std::vector<std::string> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(i >= 10 && i < 30 ? kGray : (i % 2 == 0 ? kBlack : kWhite));
    return frames;
}

TEST(ExportStopsMotion, StepAndComparison) {
    struct Case {
        double rate;
        std::size_t step;
    };
    for (const auto& c : {Case{30, 3}, Case{4, 1}, Case{25, 3}, Case{10, 1}}) {
        const auto track = motion_track(std::vector<std::string>(8, kGray), c.rate);
        ASSERT_EQ(track.size(), 8u);
        for (std::size_t i = 0; i < track.size(); ++i) EXPECT_EQ(track[i], i < c.step ? 100 : 0) << c.rate << " " << i;
    }
    const auto contrast = motion_track(std::vector<std::string>{kBlack, kWhite, kGray, std::string(8, '\x80'), ""}, 10);
    EXPECT_EQ(contrast[1], 100);
    EXPECT_NEAR(contrast[2], 127.0 / 255 * 100, 1e-9);
    EXPECT_EQ(contrast[3], 100) << "unequal lengths";
    EXPECT_EQ(contrast[4], 100) << "no bytes";
    EXPECT_TRUE(motion_track({}, 30).empty());
}

TEST(ExportStops, FindsTheFreezeWhereTheReferenceMoves) {
    const Reference moving{std::vector<double>(40, 5.0), std::nullopt};
    const auto frames = freeze_in_the_middle();
    const auto found = stops(frames, moving, 10, 0);
    ASSERT_TRUE(found);
    // Frames 10 to 29 show the same picture: 1 s up to the end of frame 29.
    ASSERT_EQ(found->spans, (std::vector<Span>{{1.0, 3.0}}));
    EXPECT_EQ(found->finding["kind"], "stands_still");
    EXPECT_EQ(found->finding["text"], "stands still 1.00-3.00 s (20 frames)");
    EXPECT_EQ(found->finding["detail"],
              "the reference moves over the same seconds (1.00-3.00 s): here the picture stops, and a viewer sees it "
              "freeze. Keep it moving through them as the reference does");

    EXPECT_TRUE(stops(frames, moving, 10, 2.99));
    EXPECT_FALSE(stops(frames, moving, 10, 3.0)) << "a freeze ending at `after` is over";
    EXPECT_FALSE(stops(frames, Reference{std::vector<double>(40, 0.0), std::nullopt}, 10, 0)) << "still reference";
    EXPECT_FALSE(stops({}, moving, 10, 0));
    for (const double rate : {0.0, -10.0, std::nan("")}) EXPECT_FALSE(stops(frames, moving, rate, 0)) << rate;
    const auto shorter = stops(frames, Reference{std::vector<double>(20, 5.0), std::nullopt}, 10, 0);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->spans, (std::vector<Span>{{1.0, 2.0}})) << "no freeze counts past the reference's end";
}

TEST(ExportStopsEnds, TheThreeLongestByStart) {
    EXPECT_EQ(ends(std::vector<Span>{{2, 5}}, 0.04), (std::vector<double>{2, 4.96}));
    EXPECT_EQ(ends(std::vector<Span>{{3, 3.01}}, 0.04), (std::vector<double>{3, 3}));
    EXPECT_EQ(ends(std::vector<Span>{{0, 1}, {10, 14}, {20, 24}, {30, 32}}, 0),
              (std::vector<double>{10, 14, 20, 24, 30, 32}));
    EXPECT_EQ(ends(std::vector<Span>{{30, 32}, {20, 24}, {0, 1}, {10, 14}}, 0),
              (std::vector<double>{10, 14, 20, 24, 30, 32}));
    EXPECT_EQ(ends(std::vector<Span>{{5, 6}, {1, 2}, {9, 10}, {3, 4}}, 0), (std::vector<double>{1, 2, 5, 6, 9, 10}))
        << "equal lengths keep their order: the first three given";
    EXPECT_TRUE(ends({}, 0.04).empty());
}

TEST(ExportStopsBeside, LastNoteWins) {
    // Process-wide: this is the only test that writes the note.
    EXPECT_FALSE(beside_reference());
    note_beside("ref-a");
    note_beside("ref-b");
    EXPECT_EQ(beside_reference(), "ref-b");
}

TEST(SequenceStops, HeldSpansAcrossTracks) {
    using sequence_stops::Track;
    const std::vector<double> reference(60, 2.0);
    // Rate 10 (step 1): held from sample 5 to 14, and a second track's hold
    // that starts inside the first one.
    std::vector<double> a(30, 50.0);
    for (int i = 5; i <= 14; ++i) a[i] = 0.1;
    std::vector<double> b(10, 0.1);
    const std::vector<Track> tracks{{0, a}, {1.2, b}};
    const auto found = sequence_stops::issue(tracks, reference, std::nullopt, 10);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->spans.size(), 1u);
    EXPECT_DOUBLE_EQ(found->spans[0].first, 0.4) << "widened back by one step";
    EXPECT_DOUBLE_EQ(found->spans[0].second, 2.2) << "the second track's hold extends the first span";
    EXPECT_EQ(found->finding["text"], "stands still 0.40-2.20 s (18 frames)");

    std::vector<double> faint(30, 50.0);
    for (int i = 5; i <= 14; ++i) faint[i] = 0.5;  // not below 0.3: moving
    EXPECT_FALSE(sequence_stops::issue(std::vector<Track>{{0, faint}}, reference, std::nullopt, 10));
    std::vector<double> weak(30, 0.2);
    EXPECT_FALSE(sequence_stops::issue(std::vector<Track>{{0, weak}}, std::vector<double>(60, 0.5), std::nullopt, 10))
        << "0.2 is more than a fifth of the reference's 0.5";
}

TEST(GraphicsMotionStopped, KeepsOnlySpansTheReferenceMovesOver) {
    using tools_graphics_motion::same_second;
    using tools_graphics_motion::stopped;
    std::vector<double> reference(30, 0.0);
    for (int k = 11; k <= 20; ++k) reference[k] = 1.0;
    const std::vector<Span> spans{{1.0, 2.0}, {2.0, 2.9}, {1e300, 2e300}, {-5, std::numeric_limits<double>::infinity()}};
    const auto found = stopped(spans, reference, same_second, std::nullopt, 25);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["text"], "stands still 1.00-2.00 s (25 frames)");
    EXPECT_FALSE(stopped(std::vector<Span>{{2.0, 2.9}}, reference, same_second, std::nullopt, 25));
    EXPECT_FALSE(stopped(spans, {}, same_second, std::nullopt, 25));
    // Half the values moving is enough: 1.5 s to 2.5 s looks at 1.6 s to 2.5 s.
    EXPECT_TRUE(stopped(std::vector<Span>{{1.5, 2.5}}, reference, same_second, std::nullopt, 25));
    EXPECT_FALSE(stopped(std::vector<Span>{{1.6, 2.6}}, reference, same_second, std::nullopt, 25));
}

TEST(SequenceStops, StepsBy) {
    const auto values = sequence_stops::steps_by(2, 5, [](std::size_t a, std::size_t b) { return double(a * 10 + b); });
    EXPECT_EQ(values, (std::vector<double>{100, 100, 2, 13, 24}));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::export_stops
