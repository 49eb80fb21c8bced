#include "preview/monitors/program/playback/worker/tick_loop.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <limits>

#include <gtest/gtest.h>

#include "preview/monitors/program/playback/worker/events.hpp"
#include "preview/monitors/program/playback/worker/frame_grid.hpp"
#include "src/preview/monitors/program/playback/worker/tick_loop_fixture.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {
namespace {

using namespace testing;
using Kind = PlaybackFrameOutcome::Kind;

constexpr mlt_engine::MltFrameGrid kNtsc{30000, 1001, 1000};

double ms(Nanos d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct PacingCase {
    const char* name;
    PacingInput input;
    std::optional<double> expected_secs;
};

TEST(PlaybackPacing, FrameBoundariesPeriodsAndRetries) {
    const auto with = [](auto change) {
        PacingInput in;
        in.grid = kNtsc;
        in.last_frame = 10;
        in.outcome = Kind::Painted;
        change(in);
        return in;
    };
    const std::vector<PacingCase> cases = {
        {"midpoint after frame 10 at rate 1", with([](PacingInput& in) { in.since_anchor_start = 300ms; }),
         10.5 * 1001 / 30000 - 0.3},
        {"midpoint at rate 2", with([](PacingInput& in) { in.rate = 2; }), 0.175175},
        {"overdue painted frame only yields", with([](PacingInput& in) { in.since_anchor_start = 400ms; }),
         std::nullopt},
        {"overdue current frame retries after 3 ms",
         with([](PacingInput& in) { in.since_anchor_start = 400ms; in.outcome = Kind::Current; }), 0.003},
        {"overdue missing frame retries after 3 ms",
         with([](PacingInput& in) { in.since_anchor_start = 400ms; in.outcome = Kind::Missing; }), 0.003},
        {"overdue declined frame yields",
         with([](PacingInput& in) { in.since_anchor_start = 400ms; in.outcome = Kind::Declined; }), std::nullopt},
        {"backwards from frame 0 falls back to the period",
         with([](PacingInput& in) { in.rate = -1; in.last_frame = 0; in.since_tick_start = 5ms; }), 0.011},
        {"backwards boundary",
         with([](PacingInput& in) { in.rate = -1; in.start_position = 1; in.last_frame = 10; }),
         (1 - 9.5 * 1001 / 30000)},
        {"last frame of the grid has no next frame",
         with([](PacingInput& in) { in.last_frame = 999; in.since_tick_start = 4ms; }), 0.012},
        {"pressure: 33 ms period minus a 5 ms tick",
         with([](PacingInput& in) { in.pressure = true; in.since_tick_start = 5ms; }), 0.028},
        {"pressure: a 40 ms current tick retries after 3 ms",
         with([](PacingInput& in) { in.pressure = true; in.since_tick_start = 40ms; in.outcome = Kind::Current; }),
         0.003},
        {"pressure: a 40 ms painted tick yields",
         with([](PacingInput& in) { in.pressure = true; in.since_tick_start = 40ms; }), std::nullopt},
        {"no cache: the 16 ms period",
         with([](PacingInput& in) { in.grid.reset(); in.since_tick_start = 6ms; in.outcome = Kind::Current; }), 0.010},
        {"a rate that is not a number never sleeps on a boundary",
         with([](PacingInput& in) { in.rate = std::numeric_limits<double>::quiet_NaN(); in.outcome = Kind::Held; }),
         0.003},
    };
    for (const auto& c : cases) {
        const auto delay = pacing_delay_secs(c.input);
        ASSERT_EQ(delay.has_value(), c.expected_secs.has_value()) << c.name;
        if (delay) {
            EXPECT_NEAR(*delay, *c.expected_secs, 1e-9) << c.name;
        }
    }
}

TEST(PlaybackPacing, NearZeroRateSleepsInBoundedPiecesAndAStopEndsTheSleep) {
    LoopRig rig;
    rig.host.grid = kNtsc;
    rig.fill_slot();
    rig.put(rig.anchor(0, 1e-300));
    int pieces = 0;
    rig.clock.on_sleep = [&] {
        if (++pieces == 5) rig.take();
    };
    rig.run();
    ASSERT_GE(rig.clock.sleeps.size(), 5u);
    for (const Nanos piece : rig.clock.sleeps) EXPECT_LE(piece, kLongestSleep);
    EXPECT_EQ(rig.host.runs, 1);
    EXPECT_EQ(rig.host.cleared, 1);
}

TEST(PlaybackTickLoop, PaintsEachFrameAtItsMidpointAndEndsOnce) {
    LoopRig rig;
    rig.host.grid = {30000, 1001, 4};
    rig.fill_slot();
    rig.put(rig.anchor());
    rig.run();

    // Frames 0..3 each painted once; the tick after a paint of f wakes at the
    // midpoint between f and f + 1.
    std::vector<std::uint32_t> painted;
    for (std::size_t i = 0; i < rig.host.renders.size(); ++i) {
        const double t = rig.host.renders[i].position;
        const auto f = frame_at(rig.host.grid, t);
        ASSERT_TRUE(f);
        if (painted.empty() || painted.back() != *f) {
            painted.push_back(*f);
            if (i + 1 < rig.host.renders.size() && *f + 1 < rig.host.grid.frame_count) {
                const double boundary = (frame_time(rig.host.grid, *f) + frame_time(rig.host.grid, *f + 1)) / 2;
                EXPECT_NEAR(rig.host.renders[i + 1].position, boundary, 1e-6) << "tick after " << i;
            }
        }
    }
    EXPECT_EQ(painted, (std::vector<std::uint32_t>{0, 1, 2, 3}));

    const auto ended = rig.host.named(kEndedEvent);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(rig.host.events.back().event, kEndedEvent);
    EXPECT_DOUBLE_EQ(ended[0].payload["endSecs"].get<double>(), 4 * 1001.0 / 30000);
    for (const auto& e : rig.host.named(kPositionEvent)) {
        EXPECT_LE(e.payload["positionSecs"].get<double>(), 4 * 1001.0 / 30000);
        EXPECT_EQ(e.payload["modeEpoch"], rig.current()->mode_epoch);
        EXPECT_TRUE(e.payload["audioLevels"].is_null());
        EXPECT_TRUE(e.payload["audioUnavailable"].is_null());
    }
    EXPECT_TRUE(rig.finished.finished);
    // The anchor stays; the thread parks on it until a new start.
    auto anchor = rig.current();
    ASSERT_TRUE(anchor);
    {
        auto held = rig.cell.lock();
        EXPECT_EQ(decide_locked(rig.ctx, rig.cell.value(held), rig.finished), ThreadDecision::Park);
    }
    auto again = rig.anchor();
    again.mode_epoch = rig.scheduler.renew_playback_epoch();
    rig.put(again);
    auto held = rig.cell.lock();
    EXPECT_EQ(decide_locked(rig.ctx, rig.cell.value(held), rig.finished), ThreadDecision::Run);
}

TEST(PlaybackTickLoop, CurrentOutcomesEmitThePositionAtMostEvery16ms) {
    LoopRig rig;
    rig.fill_slot();
    rig.put(rig.anchor());
    int renders = 0;
    rig.host.on_render = [&](FakeCache&, const PlaybackFrameArgs&) -> Result<PlaybackFrameOutcome> {
        if (++renders > 40) rig.take();
        if (renders == 1) return PlaybackFrameOutcome::painted(0, rig.clock.now());
        return PlaybackFrameOutcome::of(Kind::Current);
    };
    rig.run();
    const auto positions = rig.host.named(kPositionEvent);
    ASSERT_GE(positions.size(), 2u);
    for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_GE(positions[i].at - positions[i - 1].at, kPeriod);
    EXPECT_LT(positions.size(), static_cast<std::size_t>(renders));
}

TEST(PlaybackTickLoop, ANewerStartIsPlayedByTheSameRunAndAStaleAnchorIsDropped) {
    LoopRig rig;
    rig.fill_slot();
    const auto first = rig.anchor();
    rig.put(first);
    std::uint64_t second_epoch = 0;
    int renders = 0;
    rig.host.on_render = [&](FakeCache&, const PlaybackFrameArgs& args) -> Result<PlaybackFrameOutcome> {
        ++renders;
        if (renders == 3) {
            auto next = rig.anchor(5.0);
            next.mode_epoch = second_epoch = rig.scheduler.renew_playback_epoch();
            rig.put(next);
        }
        if (renders == 8) rig.take();
        return PlaybackFrameOutcome::painted(static_cast<std::uint32_t>(args.position * 30), rig.clock.now());
    };
    rig.run();
    EXPECT_EQ(rig.host.runs, 1);
    const auto positions = rig.host.named(kPositionEvent);
    ASSERT_EQ(positions.size(), 8u);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i].payload["modeEpoch"], i < 3 ? first.mode_epoch : second_epoch) << i;
    }
    EXPECT_GE(positions[3].payload["positionSecs"].get<double>(), 5.0);

    // An anchor of an older epoch is removed by the thread, which then parks.
    rig.put(first);
    auto held = rig.cell.lock();
    EXPECT_EQ(decide_locked(rig.ctx, rig.cell.value(held), rig.finished), ThreadDecision::Park);
    EXPECT_FALSE(rig.cell.value(held).has_value());
}

TEST(PlaybackTickLoop, WaitsForThePublishedStartToken) {
    LoopRig rig;
    rig.fill_slot();
    rig.host.published = 6;
    rig.put(rig.anchor());
    int sleeps = 0;
    rig.clock.on_sleep = [&] {
        if (++sleeps == 4) rig.host.published = 7;
    };
    rig.host.on_render = [&](FakeCache&, const PlaybackFrameArgs&) -> Result<PlaybackFrameOutcome> {
        rig.take();
        return PlaybackFrameOutcome::painted(0, rig.clock.now());
    };
    rig.run();
    EXPECT_EQ(rig.host.renders.size(), 1u);
    EXPECT_GE(sleeps, 4);
    EXPECT_EQ(rig.host.prepared.size(), 0u) << "the slot's cache is taken";
}

struct StallRun {
    LoopRig rig;
    Instant first_paint{};
    double first_paint_position = -1;
    std::uint32_t audio_frame = 0;
    std::optional<TimelinePlaybackAnchor> anchor_after;
};

// Missing frames until `late` has passed on the clock, then paints.
void run_with_late_first_frame(StallRun& s, Nanos late, bool audio_clock) {
    auto& rig = s.rig;
    rig.fill_slot();
    auto anchor = rig.anchor(2.0);
    anchor.audio_clock = audio_clock;
    rig.put(anchor);
    const Instant began = rig.clock.now();
    rig.host.on_audio = [&]() -> Result<AudioPoll> {
        ProgramAudioStatus status;
        status.position_frames = ++s.audio_frame;
        return AudioPoll{status};
    };
    rig.host.on_render = [&, began, late](FakeCache&, const PlaybackFrameArgs& args) -> Result<PlaybackFrameOutcome> {
        if (rig.clock.now() - began < late) return PlaybackFrameOutcome::of(Kind::Missing);
        if (s.first_paint == Instant{}) {
            s.first_paint = rig.clock.now();
            s.first_paint_position = args.position;
        } else {
            s.anchor_after = rig.current();
            rig.take();
        }
        return PlaybackFrameOutcome::painted(frame_at(rig.host.grid, args.position).value_or(0), rig.clock.now());
    };
    rig.run();
}

TEST(PlaybackStalls, ALateFirstFrameFreezesTheClockOnlyWithoutAHealthyAudioClock) {
    {
        StallRun s;
        const auto started = s.rig.clock.now();
        run_with_late_first_frame(s, 2s, false);
        // Frozen at the first missing tick, one render after the start.
        EXPECT_NEAR(s.first_paint_position, 2.0, 0.005) << "playback starts from the start position";
        ASSERT_TRUE(s.anchor_after);
        EXPECT_NEAR(ms(s.anchor_after->started_at - started), 2000, 5);
        EXPECT_FALSE(s.anchor_after->stalled_at);
        const auto snap = s.rig.telemetry.snapshot();
        EXPECT_EQ(snap.stalls, 1u);
        EXPECT_NEAR(snap.stalled_ms, 2000, 5);
        EXPECT_EQ(s.rig.host.pauses, 0);
    }
    {
        StallRun s;
        const auto started = s.rig.clock.now();
        run_with_late_first_frame(s, 500ms, true);
        EXPECT_NEAR(s.first_paint_position, 2.5, 0.01) << "the clock never froze";
        ASSERT_TRUE(s.anchor_after);
        EXPECT_EQ(s.anchor_after->started_at, started);
        EXPECT_EQ(s.rig.telemetry.snapshot().stalls, 0u);
    }
}

TEST(PlaybackStalls, AFirstFrameThatNeverArrivesResumesTheClockAfter8s) {
    log::Capture logs;
    StallRun s;
    run_with_late_first_frame(s, 8100ms, false);
    // The clock ran on after the 8 s and no second stall began.
    EXPECT_GT(s.first_paint_position, 2.05);
    const auto snap = s.rig.telemetry.snapshot();
    EXPECT_EQ(snap.stalls, 1u);
    EXPECT_GE(snap.longest_stall_ms, 8000);
    EXPECT_LT(snap.longest_stall_ms, 8100);
    int warnings = 0;
    for (const auto& r : logs.records()) {
        if (r.message == "MLT playback frame never arrived; resuming the clock without it") ++warnings;
    }
    EXPECT_EQ(warnings, 1);
}

TEST(PlaybackStalls, AudioPausesAfter40msOfStallAndResumesAtTheFrame) {
    LoopRig rig;
    rig.fill_slot();
    auto anchor = rig.anchor(1.0);
    anchor.audio_clock = true;
    rig.put(anchor);
    const Instant began = rig.clock.now();
    std::uint32_t audio_frame = 0;
    int queries = 0;
    rig.host.on_audio = [&]() -> Result<AudioPoll> {
        ProgramAudioStatus status;
        status.position_frames = ++audio_frame;
        // A failed output distrusts the audio clock, so the first missing frame stalls.
        status.output_failed = ++queries == 1;
        return AudioPoll{status};
    };
    Instant paused_at{};
    rig.host.on_render = [&](FakeCache&, const PlaybackFrameArgs& args) -> Result<PlaybackFrameOutcome> {
        if (rig.host.pauses == 1 && paused_at == Instant{}) paused_at = rig.clock.now();
        if (rig.clock.now() - began < 200ms) return PlaybackFrameOutcome::of(Kind::Missing);
        rig.take();
        return PlaybackFrameOutcome::painted(frame_at(rig.host.grid, args.position).value_or(0), rig.clock.now());
    };
    rig.run();
    EXPECT_EQ(rig.host.pauses, 1);
    EXPECT_GE(ms(paused_at - began), 40);
    EXPECT_LT(ms(paused_at - began), 60);
    EXPECT_EQ(rig.host.resumes, (std::vector<std::uint32_t>{30}));
}

struct DisableCase {
    const char* name;
    bool gate_busy;
    std::optional<std::uint64_t> latest;
    Result<bool> stop;
    bool disabled;
};

TEST(PlaybackSelfDisable, TickFailuresDisableAfter4sUnlessANewerStartOwnsPlayback) {
    const std::vector<DisableCase> cases = {
        {"disabled", false, 7, true, true},
        {"stop failing still disables", false, 7, std::unexpected(TavikError(error_kind::PlaybackError{"x"})), true},
        {"start gate busy", true, 7, true, false},
        {"newer token drawn", false, 8, true, false},
        {"audio not owned any more", false, 7, false, false},
    };
    for (const auto& c : cases) {
        LoopRig rig;
        rig.fill_slot();
        auto anchor = rig.anchor();
        anchor.audio_clock = true;
        rig.put(anchor);
        rig.host.gate_busy = c.gate_busy;
        rig.host.latest_token = c.latest;
        rig.host.stop_answer = c.stop;
        rig.host.on_audio = [&]() -> Result<AudioPoll> { return AudioPoll{AudioBusy{}}; };
        const Instant began = rig.clock.now();
        std::optional<Instant> last_failure;
        rig.host.on_render = [&](FakeCache&, const PlaybackFrameArgs&) -> Result<PlaybackFrameOutcome> {
            if (rig.clock.now() - began > 6s) rig.take();
            last_failure = rig.clock.now();
            return std::unexpected(TavikError(error_kind::PlaybackError{"render failed"}));
        };
        rig.run();
        const auto died = rig.host.named(kDiedEvent);
        if (c.disabled) {
            ASSERT_EQ(died.size(), 1u) << c.name;
            EXPECT_EQ(died[0].payload, (nlohmann::json{{"modeEpoch", anchor.mode_epoch}, {"reason", "tick_failure"}}))
                << c.name;
            EXPECT_GE(ms(died[0].at - began), 4000) << c.name;
            EXPECT_LT(ms(died[0].at - began), 4040) << c.name;
            EXPECT_FALSE(rig.current()) << c.name;
        } else {
            EXPECT_TRUE(died.empty()) << c.name;
            EXPECT_GT(ms(*last_failure - began), 6000) << c.name << ": the loop kept trying";
        }
    }
}

TEST(PlaybackSelfDisable, MissingRevisionDisablesWithItsReason) {
    LoopRig rig;
    auto anchor = rig.anchor();
    anchor.revision.reset();
    rig.put(anchor);
    rig.run();
    const auto died = rig.host.named(kDiedEvent);
    ASSERT_EQ(died.size(), 1u);
    EXPECT_EQ(died[0].payload["reason"], "missing_revision");
    EXPECT_TRUE(rig.host.renders.empty());
}

TEST(PlaybackAudioObservation, LevelsUnavailabilityAndALostClock) {
    const double inf = std::numeric_limits<double>::infinity();
    LoopRig rig;
    rig.fill_slot();
    auto anchor = rig.anchor();
    anchor.audio_clock = true;
    rig.put(anchor);
    int tick = 0;
    std::uint32_t frame = 0;
    std::uint32_t painted = 0;
    rig.host.on_render = [&](FakeCache&, const PlaybackFrameArgs&) -> Result<PlaybackFrameOutcome> {
        return PlaybackFrameOutcome::painted(painted++, rig.clock.now());
    };
    rig.host.on_audio = [&]() -> Result<AudioPoll> {
        ++tick;
        if (tick == 2) return AudioPoll{AudioBusy{}};
        ProgramAudioStatus status;
        status.levels = {-6, -7, -inf, -9};
        status.position_frames = ++frame;
        status.output_failed = tick == 3;
        status.stopped = tick == 5;
        return AudioPoll{status};
    };
    rig.run();
    const auto positions = rig.host.named(kPositionEvent);
    ASSERT_EQ(positions.size(), 4u);
    EXPECT_EQ(positions[0].payload["audioLevels"],
              (nlohmann::json{{"leftPeakDb", -6.0}, {"rightPeakDb", -7.0}, {"leftRmsDb", nullptr}, {"rightRmsDb", -9.0}}));
    EXPECT_EQ(positions[0].payload["audioUnavailable"], false);
    EXPECT_TRUE(positions[1].payload["audioLevels"].is_null());
    EXPECT_TRUE(positions[1].payload["audioUnavailable"].is_null());
    EXPECT_EQ(positions[2].payload["audioUnavailable"], true);
    EXPECT_EQ(positions[3].payload["audioUnavailable"], false) << "moving audio is trusted again";
    // The fifth status reports the output stopped while healthy and owned.
    const auto died = rig.host.named(kDiedEvent);
    ASSERT_EQ(died.size(), 1u);
    EXPECT_EQ(died[0].payload["reason"], "audio_clock");
    EXPECT_EQ(rig.host.stops, 1);
}

TEST(PlaybackAudioObservation, AFrozenAudioPositionIsReportedOnceAndTrustedAgainWhenItMoves) {
    LoopRig rig;
    rig.fill_slot();
    auto anchor = rig.anchor();
    anchor.audio_clock = true;
    rig.put(anchor);
    const Instant began = rig.clock.now();
    rig.host.on_audio = [&]() -> Result<AudioPoll> {
        ProgramAudioStatus status;
        const auto elapsed = rig.clock.now() - began;
        status.position_frames = elapsed < 100ms ? 3 : elapsed < 800ms ? 4 : 5 + static_cast<std::uint32_t>(ms(elapsed));
        if (elapsed > 1s) rig.take();
        return AudioPoll{status};
    };
    rig.run();
    EXPECT_EQ(rig.host.stall_reports.size(), 1u);
    const auto positions = rig.host.named(kPositionEvent);
    ASSERT_FALSE(positions.empty());
    EXPECT_FALSE(positions.back().payload["audioLevels"].is_null());
}

TEST(PlaybackTickLoop, CompareSplitEndsOnlyWhenTheAudioEnds) {
    LoopRig rig;
    auto anchor = rig.anchor(100.0);
    anchor.compare_split = 0.5f;
    anchor.audio_clock = true;
    rig.put(anchor);
    std::uint32_t frame = 0;
    rig.host.on_audio = [&]() -> Result<AudioPoll> {
        ProgramAudioStatus status;
        status.position_frames = ++frame;
        status.ended = frame == 6;
        return AudioPoll{status};
    };
    rig.run();
    EXPECT_EQ(rig.host.compares.size(), 6u);
    EXPECT_TRUE(rig.host.renders.empty());
    EXPECT_EQ(rig.host.named(kEndedEvent).size(), 1u);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::worker

namespace tavik::commands::metal_preview::program::playback::worker {
namespace {

using namespace testing;

TEST(PlaybackThread, PlaysAWokenAnchorOnceParksAndExitsOnAPoisonedCell) {
    LoopRig rig;
    rig.host.grid = {30, 1, 3};
    rig.fill_slot();
    rig.host.on_render = [&](FakeCache&, const PlaybackFrameArgs& args) -> Result<PlaybackFrameOutcome> {
        return PlaybackFrameOutcome::painted(frame_at(rig.host.grid, args.position).value_or(0), rig.clock.now());
    };
    std::thread thread([&] { run_timeline_playback_thread(rig.ctx); });
    rig.put(rig.anchor());
    rig.cell.notify_one();
    // The run ends at the sequence's end; the thread then parks on the same anchor.
    // On the fake clock the run takes no real time.
    std::this_thread::sleep_for(200ms);
    rig.cell.poison_for_test();
    rig.cell.notify_one();
    thread.join();
    EXPECT_EQ(rig.host.runs, 1);
    EXPECT_EQ(rig.host.named(kEndedEvent).size(), 1u);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::worker
