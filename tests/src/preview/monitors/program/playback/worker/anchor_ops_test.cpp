#include "preview/monitors/program/playback/worker/anchor_ops.hpp"

#include <gtest/gtest.h>

#include "src/preview/monitors/program/playback/worker/tick_loop_fixture.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {
namespace {

using namespace testing;

TEST(PlaybackAnchorOps, ChangeOnlyTheAnchorOfTheCopy) {
    LoopRig rig;
    const auto copy = rig.anchor(1.0);
    auto newer = copy;
    newer.mode_epoch = copy.mode_epoch + 1;
    rig.put(newer);

    mark_anchor_stall(rig.cell, copy, rig.clock.now());
    record_anchor_presented(rig.cell, copy, 1.5);
    EXPECT_FALSE(shift_anchor_after_stall(rig.cell, copy, 1s));
    EXPECT_FALSE(self_disable_playback(rig.host, rig.cell, copy, PlaybackDiedReason::TickFailure));
    auto kept = rig.current();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->stalled_at);
    EXPECT_FALSE(kept->presented_secs);
    EXPECT_EQ(kept->started_at, copy.started_at);
    EXPECT_TRUE(rig.host.events.empty());

    rig.put(copy);
    mark_anchor_stall(rig.cell, copy, rig.clock.now());
    record_anchor_presented(rig.cell, copy, 1.5);
    EXPECT_EQ(rig.current()->presented_secs, 1.5);
    EXPECT_TRUE(rig.current()->stalled_at);
    const auto shifted = shift_anchor_after_stall(rig.cell, copy, 2s);
    ASSERT_TRUE(shifted);
    EXPECT_EQ(*shifted, copy.started_at + 2s);
    EXPECT_FALSE(rig.current()->stalled_at);
    // The shift changed the identity: the old copy no longer matches.
    EXPECT_FALSE(shift_anchor_after_stall(rig.cell, copy, 1s));
}

TEST(PlaybackAnchorOps, APoisonedCellChangesNothing) {
    LoopRig rig;
    const auto copy = rig.anchor();
    rig.put(copy);
    rig.cell.poison_for_test();
    EXPECT_FALSE(copy_anchor(rig.cell));
    EXPECT_FALSE(shift_anchor_after_stall(rig.cell, copy, 1s));
    EXPECT_FALSE(current_anchor_owns_audio_clock(rig.cell, copy));
    EXPECT_FALSE(disable_expected_anchor(rig.host, rig.cell, copy, PlaybackDiedReason::AudioClock));
    EXPECT_TRUE(rig.host.events.empty());
}

struct OwnsCase {
    const char* name;
    void (*change)(TimelinePlaybackAnchor& present, TimelinePlaybackAnchor& copy);
    bool owns;
};

TEST(PlaybackAnchorOps, OwnsTheAudioClock) {
    const std::vector<OwnsCase> cases = {
        {"same anchor", [](TimelinePlaybackAnchor&, TimelinePlaybackAnchor&) {}, true},
        {"no audio clock", [](TimelinePlaybackAnchor& p, TimelinePlaybackAnchor&) { p.audio_clock = false; }, false},
        {"no revision", [](TimelinePlaybackAnchor& p, TimelinePlaybackAnchor&) { p.revision.reset(); }, false},
        {"other token", [](TimelinePlaybackAnchor& p, TimelinePlaybackAnchor&) { p.start_token = 9; }, false},
        {"both tokens absent",
         [](TimelinePlaybackAnchor& p, TimelinePlaybackAnchor& c) { p.start_token.reset(); c.start_token.reset(); },
         true},
        {"other revision", [](TimelinePlaybackAnchor& p, TimelinePlaybackAnchor&) { p.revision = 4; }, false},
        {"copy without revision counts as 0",
         [](TimelinePlaybackAnchor& p, TimelinePlaybackAnchor& c) { p.revision = 0; c.revision.reset(); }, true},
        {"shifted", [](TimelinePlaybackAnchor& p, TimelinePlaybackAnchor&) { p.started_at += 1ms; }, false},
    };
    for (const auto& c : cases) {
        LoopRig rig;
        auto present = rig.anchor();
        present.audio_clock = true;
        auto copy = present;
        c.change(present, copy);
        rig.put(present);
        EXPECT_EQ(current_anchor_owns_audio_clock(rig.cell, copy), c.owns) << c.name;
    }
}

TEST(PlaybackAnchorOps, SelfDisableStopsTheAudioAndTellsThePage) {
    LoopRig rig;
    auto anchor = rig.anchor();
    anchor.audio_clock = true;
    anchor.mode_epoch = 41;
    rig.put(anchor);
    EXPECT_TRUE(self_disable_playback(rig.host, rig.cell, anchor, PlaybackDiedReason::AudioClock));
    EXPECT_FALSE(rig.current());
    EXPECT_EQ(rig.host.stops, 1);
    ASSERT_EQ(rig.host.events.size(), 1u);
    EXPECT_EQ(rig.host.events[0].event, kDiedEvent);
    EXPECT_EQ(rig.host.events[0].payload.dump(), R"({"modeEpoch":41,"reason":"audio_clock"})");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::worker
