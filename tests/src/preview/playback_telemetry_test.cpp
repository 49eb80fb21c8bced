#include "preview/playback_telemetry.hpp"

#include <gtest/gtest.h>

#include "preview/playback_telemetry_json.hpp"

namespace tavik::preview {
namespace {

using namespace std::chrono_literals;

PresentTiming at(std::chrono::nanoseconds when, std::chrono::nanoseconds due = 0ns,
                 std::chrono::nanoseconds tolerance = 0ns) {
    return {when, due, tolerance};
}

struct Present {
    std::uint32_t frame;
    std::chrono::nanoseconds when;
};

ProgramPlaybackTelemetrySnapshot run(std::uint32_t anchor, double rate, std::initializer_list<Present> presents) {
    ProgramPlaybackTelemetry t;
    t.reset(1);
    for (const Present& p : presents) t.record_present(1, 9, p.frame, anchor, at(p.when), rate);
    return t.snapshot();
}

TEST(ProgramPlaybackTelemetry, DroppedFramesAndMisses) {
    const struct {
        const char* name;
        std::uint32_t anchor;
        double rate;
        std::initializer_list<Present> presents;
        std::uint64_t dropped;
        std::uint64_t misses;
    } cases[] = {
        {"first present at the anchor", 10, 1, {{10, 0ms}}, 0, 0},
        {"first present after the anchor", 10, 1, {{13, 0ms}}, 3, 1},
        {"forward", 10, 1, {{10, 0ms}, {11, 40ms}, {14, 80ms}}, 2, 1},
        {"backward", 14, -1, {{14, 0ms}, {13, 40ms}, {10, 80ms}}, 2, 1},
        {"held frame", 10, 1, {{10, 0ms}, {10, 40ms}}, 0, 0},
        {"backward at negative zero", 5, -0.0, {{5, 0ms}, {4, 40ms}}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto s = run(c.anchor, c.rate, c.presents);
        EXPECT_EQ(s.dropped_frames, c.dropped) << c.name;
        EXPECT_EQ(s.deadline_misses, c.misses) << c.name;
        EXPECT_EQ(s.frames_presented, c.presents.size()) << c.name;
    }
    const auto at_anchor = run(10, 1, {{10, 5ms}});
    EXPECT_EQ(at_anchor.first_present_ms, 5.0);
    EXPECT_FALSE(at_anchor.first_new_frame_ms);
    const auto moved = run(10, 1, {{10, 5ms}, {11, 45ms}});
    EXPECT_EQ(moved.first_new_frame_ms, 45.0);
    EXPECT_EQ(moved.last_presented_revision, 9u);
}

TEST(ProgramPlaybackTelemetry, GapsAndLateness) {
    const auto s = run(0, 1, {{0, 0ms}, {1, 100ms}, {2, 250ms}, {3, 260ms}});
    EXPECT_EQ(s.gaps_over_100ms, 1u);  // exactly 100 ms is not over
    EXPECT_EQ(s.worst_gap_ms, 150.0);

    ProgramPlaybackTelemetry t;
    t.reset(2);
    t.record_present(2, 1, 0, 0, at(50ms, 10ms, 40ms), 1);  // late by the tolerance: a miss
    t.record_present(2, 1, 1, 0, at(90ms, 60ms, 40ms), 1);  // 30 ms late: in time
    t.record_present(2, 1, 2, 0, at(95ms, 100ms, 0ns), 1);  // early, and no tolerance
    const auto late = t.snapshot();
    EXPECT_EQ(late.deadline_misses, 1u);
    EXPECT_EQ(late.worst_lateness_ms, 40.0);
}

TEST(ProgramPlaybackTelemetry, EpochsKeepRunsApart) {
    ProgramPlaybackTelemetry t;
    t.reset(3);
    t.record_present(3, 1, 5, 5, at(0ms), 1);
    t.record_present(2, 1, 9, 5, at(1ms), 1);  // an older run
    t.record_stall(2, 5ms);
    t.record_underrun(2, 7);
    auto s = t.snapshot();
    EXPECT_EQ(s.mode_epoch, 3u);
    EXPECT_EQ(s.frames_presented, 1u);
    EXPECT_EQ(s.dropped_frames, 0u);
    EXPECT_EQ(s.stalls, 0u);
    EXPECT_EQ(s.ready_queue_underruns, 0u);

    t.record_stall(3, 5ms);
    t.record_stall(3, 12ms);
    t.record_underrun(3, 6);
    t.record_underrun(3, 6);  // the same missing frame counts once
    t.record_underrun(3, 7);
    t.record_present(3, 1, 7, 5, at(10ms), 1);
    t.record_underrun(3, 7);  // after a present it counts again
    s = t.snapshot();
    EXPECT_EQ(s.stalls, 2u);
    EXPECT_EQ(s.stalled_ms, 17.0);
    EXPECT_EQ(s.longest_stall_ms, 12.0);
    EXPECT_EQ(s.ready_queue_underruns, 3u);

    t.reset(4);
    s = t.snapshot();
    EXPECT_EQ(s.mode_epoch, 4u);
    EXPECT_EQ(s.frames_presented, 0u);
    EXPECT_FALSE(s.first_present_ms);
    EXPECT_FALSE(s.last_presented_revision);
    // A new run starts from its own anchor.
    t.record_present(4, 2, 20, 20, at(0ms), 1);
    EXPECT_EQ(t.snapshot().dropped_frames, 0u);
}

TEST(ProgramPlaybackTelemetry, SnapshotForm) {
    ProgramPlaybackTelemetry t;
    t.reset(1);
    t.record_present(1, 4, 3, 3, at(1500us), 1);
    const auto text = json::to_text(t.snapshot());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"modeEpoch":1,"framesPresented":1,"lastPresentedRevision":4,"droppedFrames":0,)"
              R"("firstPresentMs":1.5,"firstNewFrameMs":null,"worstGapMs":0.0,"gapsOver100ms":0,)"
              R"("deadlineMisses":0,"worstLatenessMs":1.5,"readyQueueUnderruns":0,"stalls":0,)"
              R"("stalledMs":0.0,"longestStallMs":0.0,"ticks":[]})");
}

}  // namespace
}  // namespace tavik::preview
