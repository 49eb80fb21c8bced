// The draft follower's worker and the reverse presenter over a scripted
// lane, a real Program scheduler and a clock the test moves: when the worker
// ends, how it re-aims, which tokens its paints carry, and how the presenter
// paces reverse playback.

#include "preview/monitors/program/scrub_draft.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "preview/scheduler.hpp"
#include "preview/scheduler_types.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::scrub_draft {
namespace {

using namespace std::chrono_literals;
using Kind = hw_lane::FollowStep::Kind;
using tavik::preview::PreviewMode;

LaneFrame frame_of(std::uint32_t width, std::uint32_t height) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->width = width;
    frame->height = height;
    frame->stride = width * 4ull;
    frame->bytes.buffer().assign(frame->stride * height, 0);
    return frame;
}

// A follower over its own lane, scheduler and follow state. Every lane step
// takes a millisecond of the test's clock; sleeping moves the clock on.
struct Rig {
    Rig() {
        services.scheduler = &scheduler;
        services.lane = &lane;
        services.follow = &follow;
        services.step = [this](hw_lane::HwPlaybackLane& l, const hw_lane::FollowRequest& request) {
            requests.push_back(request);
            now += 1ms;
            return script(l, request);
        };
        services.paint = [this](const FollowPaint& paint) {
            paints.push_back(paint);
            return paint_answer(paint);
        };
        services.painted = [this](const FollowTarget&, double time, std::string_view label) {
            labels.emplace_back(label);
            painted_times.push_back(time);
        };
        services.now = [this] { return now; };
        services.sleep = [this](std::chrono::milliseconds d) { now += d; };
        services.diagnostic = [this](const std::string& line) { lines.push_back(line); };
    }

    FollowTarget target(double time, std::uint64_t request_id = 1) const {
        FollowTarget t;
        t.sequence_id = "00000000-0000-4000-8000-0000000000b1";
        t.armed_at = now;
        t.target_time = time;
        t.lane_width = 64;
        t.lane_height = 36;
        t.output_width = 64;
        t.output_height = 36;
        t.request_id = request_id;
        t.paint_token = 99;
        t.playback_epoch = scheduler.mode_epoch.load();
        return t;
    }

    void arm(FollowTarget t) { arm_follower_in(follow, std::move(t), now); }

    // Milliseconds of the test clock the run took.
    double run() {
        const Clock::time_point start = now;
        run_follower_with(services);
        return std::chrono::duration<double, std::milli>(now - start).count();
    }

    bool said(std::string_view text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    }

    tavik::preview::PreviewScheduler scheduler{tavik::preview::Monitor::Program};
    hw_lane::LaneCell lane;
    FollowCell follow;
    FollowerServices services;
    Clock::time_point now = Clock::time_point{} + 1h;
    std::function<hw_lane::FollowStep(hw_lane::HwPlaybackLane&, const hw_lane::FollowRequest&)> script =
        [](hw_lane::HwPlaybackLane&, const hw_lane::FollowRequest&) { return hw_lane::FollowStep::just(Kind::Idle); };
    std::function<bool(const FollowPaint&)> paint_answer = [](const FollowPaint&) { return true; };
    std::vector<hw_lane::FollowRequest> requests;
    std::vector<FollowPaint> paints;
    std::vector<std::string> labels;
    std::vector<double> painted_times;
    std::vector<std::string> lines;
};

TEST(DraftFollower, EndsAbout300MsAfterArmingOnceTheTargetsFrameIsPainted) {
    Rig rig;
    rig.scheduler.latest_generation.store(1);
    rig.arm(rig.target(2.0));
    int calls = 0;
    rig.script = [&](hw_lane::HwPlaybackLane&, const hw_lane::FollowRequest&) {
        return ++calls == 1 ? hw_lane::FollowStep::shows(Kind::Frame, 2'000'000, frame_of(64, 36))
                            : hw_lane::FollowStep::just(Kind::Idle);
    };
    const double ran = rig.run();
    EXPECT_GT(ran, 300);
    EXPECT_LT(ran, 310);
    EXPECT_EQ(rig.labels, std::vector<std::string>{"lane_follow"});
    ASSERT_EQ(rig.paints.size(), 1u);
    EXPECT_EQ(rig.paints[0].paint_token, 99u);
    EXPECT_EQ(rig.paints[0].time, 2.0);
    EXPECT_TRUE(rig.said("[follow] end mode_current=true"));
}

TEST(DraftFollower, GivesUpOnATargetTheLaneNeverReachesAfterThreeSeconds) {
    Rig rig;
    rig.arm(rig.target(2.0));
    rig.script = [](hw_lane::HwPlaybackLane&, const hw_lane::FollowRequest&) {
        return hw_lane::FollowStep::just(Kind::Stepped);
    };
    const double ran = rig.run();
    EXPECT_GT(ran, 3000);
    EXPECT_LT(ran, 3010);
    EXPECT_TRUE(rig.paints.empty());
}

TEST(DraftFollower, ARenewedPlaybackEpochEndsItAtOnce) {
    Rig rig;
    rig.arm(rig.target(2.0));
    rig.scheduler.renew_playback_epoch();
    rig.run();
    EXPECT_TRUE(rig.requests.empty());
    EXPECT_TRUE(rig.said("[follow] end mode_current=false"));
}

TEST(DraftFollower, BackInScrubModeTheSameRequestKeepsFollowingUnderTheNewEpoch) {
    Rig rig;
    rig.scheduler.latest_generation.store(1);
    rig.arm(rig.target(2.0));
    rig.scheduler.set_mode(PreviewMode::scrub());  // a mode change moves the epoch on
    rig.run();
    EXPECT_FALSE(rig.requests.empty());
    const auto current = rig.follow.with([](FollowCell::Shared& s) { return s.target; });
    EXPECT_EQ(current->playback_epoch, rig.scheduler.mode_epoch.load());
}

TEST(DraftFollower, ANewTargetReaimsTheRunningWorkerAndTurnsItsDirection) {
    Rig rig;
    rig.scheduler.set_mode(PreviewMode::scrub());
    rig.arm(rig.target(2.0));
    int calls = 0;
    rig.script = [&](hw_lane::HwPlaybackLane&, const hw_lane::FollowRequest&) {
        // Ten milliseconds in, the page asks for an earlier time.
        if (++calls == 10) rig.arm(rig.target(1.5));
        return hw_lane::FollowStep::just(Kind::Stepped);
    };
    rig.run();
    ASSERT_GT(rig.requests.size(), 10u);
    EXPECT_EQ(rig.requests.front().time, 2.0);
    EXPECT_TRUE(rig.requests.front().back_scrub);
    const hw_lane::FollowRequest& turned = rig.requests[10];
    EXPECT_EQ(turned.time, 1.5);
    EXPECT_FALSE(turned.forward);
    ASSERT_TRUE(turned.origin.has_value());
    EXPECT_EQ(turned.origin->time, 2.0) << "the turn is anchored where the playhead turned";
}

TEST(DraftFollower, ATargetSupersededForGoodEndsAtItsNextPaintFailure) {
    Rig rig;
    rig.arm(rig.target(2.0, 1));
    rig.scheduler.latest_generation.store(2);  // a newer request went to the graph
    rig.paint_answer = [](const FollowPaint&) { return false; };
    rig.script = [](hw_lane::HwPlaybackLane&, const hw_lane::FollowRequest&) {
        return hw_lane::FollowStep::shows(Kind::Progress, 1'000'000, frame_of(64, 36));
    };
    const double ran = rig.run();
    EXPECT_GT(ran, 100);
    EXPECT_LT(ran, 105);
    EXPECT_TRUE(rig.said("[follow] end superseded_path"));
}

TEST(DraftFollower, PathFramesPaintAtTheirTimelineTimeWithTheNewestTokens) {
    Rig rig;
    {
        auto held = rig.lane.lock();
        hw_lane::LaneSource source;
        source.clip_start = 10;    // the clip starts at 10 s on the timeline
        source.source_offset = 2;  // showing its source from 2 s
        source.speed = 2;
        held->source = source;
    }
    rig.arm(rig.target(12.0, 1));
    int calls = 0;
    rig.script = [&](hw_lane::HwPlaybackLane&, const hw_lane::FollowRequest&) {
        if (++calls == 1) {
            rig.arm(rig.target(13.0, 5));
            return hw_lane::FollowStep::shows(Kind::Progress, 4'000'000, frame_of(32, 32));
        }
        return hw_lane::FollowStep::just(Kind::Stepped);
    };
    rig.run();
    ASSERT_FALSE(rig.paints.empty());
    EXPECT_EQ(rig.labels.front(), "lane_follow_path");
    EXPECT_DOUBLE_EQ(rig.painted_times.front(), 11.0);  // 10 + (4 − 2) / 2
    EXPECT_EQ(rig.paints.front().request_id, 5u) << "the newest target's tokens";
    EXPECT_FALSE(rig.paints.front().paint_token.has_value());
    ASSERT_TRUE(rig.paints.front().fit.has_value()) << "a square frame is fitted into 64 × 36";
}

TEST(DraftFollower, InReversePlaybackAPresenterThatDidNotStartLeavesThePaintingToTheWorker) {
    Rig rig;
    rig.scheduler.set_mode(PreviewMode::playback(-1));
    rig.scheduler.latest_generation.store(1);
    rig.arm(rig.target(2.0));
    int starts = 0;
    rig.services.start_presenter = [&](reverse::PresenterServices) -> std::unique_ptr<reverse::Presenter> {
        ++starts;
        return nullptr;
    };
    int calls = 0;
    rig.script = [&](hw_lane::HwPlaybackLane&, const hw_lane::FollowRequest& request) {
        EXPECT_FALSE(request.forward) << "reverse playback walks backwards";
        return ++calls == 3 ? hw_lane::FollowStep::shows(Kind::Frame, 2'000'000, frame_of(64, 36))
                            : hw_lane::FollowStep::just(Kind::Stepped);
    };
    rig.run();
    EXPECT_EQ(starts, 1) << "one attempt per run";
    EXPECT_EQ(rig.labels, std::vector<std::string>{"lane_follow"});
}

TEST(DraftFollower, ArmingStampsGenerationsAndTellsWhetherAWorkerWillSeeIt) {
    FollowCell cell;
    const Clock::time_point now = Clock::time_point{} + 1h;
    EXPECT_FALSE(arm_follower_in(cell, FollowTarget{}, now));
    cell.with([&](FollowCell::Shared& s) { s.last_paint = now - 299ms; });
    EXPECT_TRUE(arm_follower_in(cell, FollowTarget{}, now));
    cell.with([&](FollowCell::Shared& s) { s.last_paint = now - 300ms; });
    EXPECT_FALSE(arm_follower_in(cell, FollowTarget{}, now));
    cell.with([&](FollowCell::Shared& s) { s.running = true; });
    EXPECT_TRUE(arm_follower_in(cell, FollowTarget{}, now));
    EXPECT_EQ(cell.with([](FollowCell::Shared& s) { return s.target->generation; }), 4u);
}

TEST(DraftFollower, SmallRules) {
    EXPECT_FALSE(fit_for(64, 36, 1280, 720).has_value());
    EXPECT_FALSE(fit_for(0, 36, 1280, 720).has_value());
    EXPECT_FALSE(fit_for(64, 36, 0, 720).has_value());
    EXPECT_EQ(fit_for(64, 64, 1280, 720), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
    EXPECT_TRUE(follow_trace_value_enabled("1"));
    for (const char* off : {"true", "0", "", " 1", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(follow_trace_value_enabled(off)) << (off ? off : "unset");
    }
}

// ---- the reverse presenter -----------------------------------------------------------

TEST(ReversePresenter, ItsClockRunsOnAtMost100MsPastTheLatestTarget) {
    reverse::PresenterClock clock;
    const Clock::time_point start = Clock::time_point{} + 1h;
    FollowTarget target;
    target.generation = 1;
    target.target_time = 5.0;
    EXPECT_DOUBLE_EQ(clock.time_at(target, start, -1), 5.0);
    EXPECT_NEAR(clock.time_at(target, start + 40ms, -1), 4.96, 1e-9);
    EXPECT_NEAR(clock.time_at(target, start + 900ms, -1), 4.9, 1e-9);
    EXPECT_NEAR(clock.time_at(target, start + 900ms, -2), 4.8, 1e-9);
    target.generation = 2;
    target.target_time = 4.5;
    EXPECT_DOUBLE_EQ(clock.time_at(target, start + 950ms, -1), 4.5) << "a new target re-anchors";
}

TEST(ReversePresenter, PaintsFromTheLaneMemoryAndNeverTheSameFrameTwiceInARow) {
    tavik::preview::PreviewScheduler scheduler{tavik::preview::Monitor::Program};
    scheduler.set_mode(PreviewMode::playback(-1));
    FollowCell follow;
    FollowTarget target;
    target.lane_width = 64;
    target.lane_height = 36;
    target.output_width = 64;
    target.output_height = 36;
    target.target_time = 1.0;
    arm_follower_in(follow, target, Clock::now());

    reverse::ReverseView view;
    view.timeline_anchor = 0;
    view.source_anchor = 0;
    view.speed = 1;
    view.frame_duration_us = 40'000;
    for (const std::uint64_t pts : {920'000u, 960'000u, 1'000'000u}) {
        view.memory.remember(pts, 64, 36, frame_of(64, 36), 1'000'000, false);
    }
    auto cell = std::make_shared<reverse::ReverseViewCell>();
    cell->set(view);

    Clock::time_point now = Clock::time_point{} + 1h;
    std::vector<double> painted;
    reverse::PresenterServices services;
    services.scheduler = &scheduler;
    services.follow = &follow;
    services.view = cell;
    services.stop = std::make_shared<std::atomic<bool>>(false);
    services.paint = [&](const FollowPaint& paint) {
        painted.push_back(paint.time);
        return true;
    };
    services.now = [&] { return now; };

    reverse::PresenterClock clock;
    std::optional<std::uint64_t> last;
    EXPECT_TRUE(reverse::present_once(services, clock, last));
    EXPECT_EQ(last, 1'000'000u);
    EXPECT_TRUE(reverse::present_once(services, clock, last));
    EXPECT_EQ(painted.size(), 1u) << "the same frame is not painted again";
    now += 50ms;  // the clock has run back past the next frame
    EXPECT_TRUE(reverse::present_once(services, clock, last));
    EXPECT_EQ(last, 920'000u);
    EXPECT_EQ(painted.size(), 2u);

    scheduler.set_mode(PreviewMode::playback(1));
    EXPECT_FALSE(reverse::present_once(services, clock, last)) << "forward playback ends the presenter";
}

TEST(ReversePresenter, ItsThreadStopsWhenAsked) {
    tavik::preview::PreviewScheduler scheduler{tavik::preview::Monitor::Program};
    scheduler.set_mode(PreviewMode::playback(-1));
    FollowCell follow;
    reverse::PresenterServices services;
    services.scheduler = &scheduler;
    services.follow = &follow;
    services.view = std::make_shared<reverse::ReverseViewCell>();
    services.now = [] { return Clock::now(); };
    services.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    std::string error;
    auto presenter = reverse::Presenter::spawn(services, &error);
    ASSERT_NE(presenter, nullptr) << error;
    presenter->stop();  // joins; a presenter that never stopped would hang here
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::scrub_draft
