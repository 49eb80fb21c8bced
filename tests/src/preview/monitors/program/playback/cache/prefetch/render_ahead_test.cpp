// The render-ahead planner on a scripted application: the adaptation rules
// as tables, which frames a batch renders and in what order, where a batch
// gives up (stopped, superseded, stale), the held clock frame, the lead
// after an overtake, GPU frames with fake results and the queue's pruning.

#include "preview/monitors/program/playback/cache/prefetch/render_ahead.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "preview/monitors/program/playback/cache/prefetch/decoder_next.hpp"
#include "render_ahead_fixture.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {
namespace {

using namespace std::chrono_literals;
using testing::key_of;
using testing::rendered_frames;
using testing::Script;
using testing::ScriptedHost;

constexpr OutputSize kHd{1920, 1080};   // depth 24
constexpr OutputSize kHuge{8192, 8192};  // depth 3

std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t f = first; f <= last; ++f) out.push_back(f);
    return out;
}

TEST(RenderAheadRules, DepthFollowsTheFrameSize) {
    struct Case {
        std::uint32_t w, h, depth;
    };
    const Case cases[] = {
        {0, 0, 1},         {0, 1080, 1},       {1, 1, 24},        {1920, 1080, 24},  {3840, 2160, 24},
        {7680, 4320, 7},   {8192, 8192, 3},    {16384, 8192, 1},  {16384, 8193, 1},  {65535, 65535, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(lookahead_depth(c.w, c.h), c.depth) << c.w << "x" << c.h;
}

TEST(RenderAheadRules, FrameGridConversionsClampAndSaturate) {
    const mlt_engine::MltFrameGrid grid{30000, 1001, 100};
    EXPECT_DOUBLE_EQ(grid_frame_time(grid, 30), 30.0 * 1001 / 30000);
    struct Case {
        double t;
        std::uint32_t frame;
    };
    const Case cases[] = {{-1, 0},
                          {0, 0},
                          {-0.0, 0},
                          {std::nan(""), 0},
                          {grid_frame_time(grid, 7), 7},
                          {grid_frame_time(grid, 7) - 1e-9, 7},  // the millionth of a frame of tolerance
                          {1e12, 99},
                          {std::numeric_limits<double>::infinity(), 99}};
    for (const Case& c : cases) EXPECT_EQ(grid_frame_of(grid, c.t), c.frame) << c.t;
    EXPECT_EQ(grid_step(grid, 97, 5, true), 99u);
    EXPECT_EQ(grid_step(grid, 3, 5, false), 0u);
    EXPECT_EQ(grid_step(grid, 50, 2, false), 48u);
    EXPECT_EQ(grid_step(mlt_engine::MltFrameGrid{30, 1, 1}, 0, 1, true), 0u);
    EXPECT_EQ(grid_step(mlt_engine::MltFrameGrid{30, 1, 0xffffffffu}, 0xfffffff0u, 0xff, true), 0xfffffffeu);
}

TEST(RenderAheadRules, StartupBudgetCoversTheLastStepCost) {
    struct Case {
        std::uint64_t cost_ns;
        double fps;
        std::uint32_t cursor, frame;
        double rate;
        std::uint32_t budget;
    };
    const Case cases[] = {
        {0, 30, kNoFrame, 10, 1, 1},            // nothing measured: one frame ahead
        {50'000'000, 30, kNoFrame, 10, 1, 3},   // 1.5 frames of lag → 2, plus one
        {33'333'334, 30, kNoFrame, 10, 1, 3},   // just over one frame
        {2'000'000'000, 30, kNoFrame, 10, 1, 24},
        {50'000'000, 0, kNoFrame, 10, 1, 1},    // no wall rate
        {0, 30, 40, 30, 1, 11},                 // the cursor stands further ahead
        {50'000'000, 30, 20, 30, 1, 3},         // a cursor behind counts as 0 + 1
        {0, 30, 40, 30, -1, 1},                 // backward ignores the cursor
        {0, 30, 40, 30, 0, 1},                  // so does a paused rate
        {0, 30, 0xffffffffu - 1, 0, 1, 0xffffffffu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startup_budget(c.cost_ns, c.fps, c.cursor, c.frame, c.rate), c.budget)
            << c.cost_ns << " " << c.fps << " " << c.cursor;
    }
    EXPECT_DOUBLE_EQ(wall_frame_rate(1, 1.0 / 30, 0), 30);
    EXPECT_DOUBLE_EQ(wall_frame_rate(-2, 1.0 - 1.0 / 30, 1.0), 60);
    EXPECT_EQ(wall_frame_rate(1, 2.0, 2.0), 0);  // the last frame steps nowhere
    EXPECT_EQ(wall_frame_rate(1, std::nan(""), 0), 0);
}

TEST(RenderAheadRules, LeadAndCostFollowTheMeasurements) {
    struct LeadCase {
        std::uint32_t lead;
        std::uint64_t cost_ns;
        double fps;
        std::uint32_t budget, expected;
    };
    const LeadCase leads[] = {
        {0, 0, 30, 24, 0},         {2, 50'000'000, 30, 24, 4},   {30, 0, 30, 24, 24},
        {0, 2'000'000'000, 30, 24, 24}, {3, 0, 30, 0, 1},        {5, 50'000'000, 0, 24, 5},
    };
    for (const LeadCase& c : leads) {
        EXPECT_EQ(full_mode_lead(c.lead, c.cost_ns, c.fps, c.budget), c.expected) << c.lead << " " << c.cost_ns;
    }
    struct CostCase {
        std::uint64_t old_ns, duration_ns, expected;
    };
    const CostCase costs[] = {
        {0, 20, 20},  {80, 40, 40},  {80'000'000, 160'000'000, 90'000'000},  {80, 80, 80},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max() / 8 + std::numeric_limits<std::uint64_t>::max() / 8},
    };
    for (const CostCase& c : costs) EXPECT_EQ(smoothed_render_cost(c.old_ns, c.duration_ns), c.expected);
    struct AdjustCase {
        std::uint32_t lead, behind, ahead, budget, expected;
    };
    const AdjustCase adjusts[] = {
        {0, 3, 0, 24, 4},   // overtaken by 3: plus 4
        {22, 3, 0, 24, 24}, // up to the budget
        {0, 3, 0, 0, 1},    {5, 0, 2, 24, 4},  // finished two early: one less
        {5, 0, 1, 24, 5},   {0, 0, 9, 24, 0},
        {0xfffffff0u, 0xff, 0, 0xffffffffu, 0xffffffffu},
    };
    for (const AdjustCase& c : adjusts) {
        EXPECT_EQ(adjusted_lead(c.lead, c.behind, c.ahead, c.budget), c.expected) << c.lead << " " << c.behind;
    }
}

struct Planner {
    explicit Planner(OutputSize size = kHuge) : shared(testing::private_shared()) {
        script = std::make_shared<Script>();
        planner = std::make_unique<RenderAheadPlanner>(testing::config_for(size), shared,
                                                       std::make_unique<ScriptedHost>(script));
    }
    // Where the playback path stands, then the request.
    void run(std::uint32_t frame, double rate = 1, bool presented = false) {
        shared.requested_frame->store(frame);
        LookaheadRequest request = testing::request_at(shared, frame, rate, planner->config().output_size);
        request.presented = presented;
        planner->handle(std::move(request));
    }
    void set_startup() {
        RenderAheadConfig config = planner->config();
        config.startup = script->clock;
        planner = std::make_unique<RenderAheadPlanner>(config, shared, std::make_unique<ScriptedHost>(script));
    }
    std::vector<std::uint32_t> queued() {
        std::vector<std::uint32_t> out;
        shared.gpu_ready->with_frames([&](std::deque<GpuReadyFrame>& frames) {
            for (const GpuReadyFrame& f : frames) out.push_back(f.frame_index);
        });
        return out;
    }
    void queue(std::uint32_t frame, std::uint8_t version = 0, std::int64_t render = 0) {
        GpuReadyFrame f;
        f.key = key_of(frame, version);
        f.frame_index = frame;
        f.identity = GpuRenderIdentity{render, frame};
        shared.gpu_ready->push_back(std::move(f));
    }

    RenderPrefetchShared shared;
    std::shared_ptr<Script> script;
    std::unique_ptr<RenderAheadPlanner> planner;
};

Script::RenderResult gpu_answer(const PlaybackFrameRequest& request, bool) {
    return ReadyFrame(std::in_place_type<GpuResidentReady>,
                      GpuResidentReady{nullptr, request.frame, GpuRenderIdentity{1, request.frame}});
}

TEST(RenderAheadBatch, FullModeRendersTheCurrentFrameTheDepthAheadAndTheCut) {
    Planner p(kHd);
    p.script->cut = 2.0;  // frame 60, within three seconds
    p.run(10);
    std::vector<std::uint32_t> expected = range(10, 34);
    expected.push_back(60);
    EXPECT_EQ(rendered_frames(*p.script), expected);
    ASSERT_EQ(p.script->stored.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(p.script->stored[i].first, key_of(expected[i]));
        EXPECT_EQ(p.script->stored[i].second, 9u);
    }
    // The cut frame moves neither the cursor nor the last rendered frame.
    EXPECT_EQ(p.shared.last_rendered_frame->load(), 34u);
    EXPECT_EQ(p.shared.render_cursor->load(), 34u);
    EXPECT_EQ(p.shared.last_step_cost_ns->load(), 10'000'000u);
    EXPECT_EQ(p.shared.smoothed_render_cost_ns->load(), 10'000'000u);
    EXPECT_FALSE(p.shared.busy->load());
    EXPECT_EQ(p.script->live_registrations, 0);
    EXPECT_EQ(p.script->registrations, static_cast<int>(expected.size()));
    const PlaybackFrameRequest& first = p.script->renders.front();
    EXPECT_EQ(first.revision, 9u);
    EXPECT_EQ(first.width, 1920u);
    EXPECT_EQ(first.variant, playback_variant_bytes(false, true, 1));
    EXPECT_EQ(decoder_next(decoder_key(testing::config_for(kHd).sequence_uuid, 9, false, true, 1)), 61u);
    // Each render had a flag of its own, and the slot is empty afterwards.
    EXPECT_NE(p.script->renders[0].cancel, p.script->renders[1].cancel);
    EXPECT_EQ(p.shared.current_render_cancel->flag, nullptr);
}

TEST(RenderAheadBatch, FramesAnyCacheHoldsAreNotRendered) {
    Planner p(kHd);
    p.script->memory = {key_of(10), key_of(11)};
    p.queue(12);
    p.script->disk = {key_of(13), key_of(14)};
    p.script->probe_fails = {15};
    // 14's last disk load missed: the prefetcher will not load it again soon.
    struct Promoter final : DiskPromoter {
        bool in_memory(const Key&, std::uint64_t, std::uint64_t) override { return false; }
        std::shared_ptr<std::atomic<std::uint32_t>> inflight_counter() override { return counter; }
        bool promote(const Key&, std::uint64_t, std::uint64_t, const std::shared_ptr<std::atomic<bool>>&,
                     std::uint64_t) override {
            return false;
        }
        std::shared_ptr<std::atomic<std::uint32_t>> counter = std::make_shared<std::atomic<std::uint32_t>>(0);
    };
    auto promoter = std::make_shared<Promoter>();
    p.planner->disk_prefetch() = DiskPrefetch([](std::function<void()> load) { load(); });
    ASSERT_TRUE(p.planner->disk_prefetch().schedule(promoter, key_of(14), 5, 9, 1, p.script->clock));
    p.planner->disk_prefetch().drain_completed(p.script->clock);
    p.shared.requested_frame->store(10);
    p.planner->schedule_render_ahead(key_of(10), 10, 10 / 30.0, 1);
    std::vector<std::uint32_t> expected{14};
    for (std::uint32_t f = 16; f <= 34; ++f) expected.push_back(f);
    EXPECT_EQ(rendered_frames(*p.script), expected);
}

TEST(RenderAheadBatch, StartupModeAddsOneFrameAtTheDistanceTheCostNeeds) {
    struct Case {
        std::uint64_t last_step_ns;
        std::uint32_t cursor;
        std::uint32_t target;
    };
    const Case cases[] = {{0, kNoFrame, 11}, {50'000'000, kNoFrame, 13}, {0, 21, 22}};
    for (const Case& c : cases) {
        Planner p(kHd);
        p.set_startup();
        p.script->cut = 1.0;  // never appended in startup mode
        p.shared.last_step_cost_ns->store(c.last_step_ns);
        p.shared.render_cursor->store(c.cursor);
        p.run(10);
        EXPECT_EQ(rendered_frames(*p.script), std::vector<std::uint32_t>{c.target}) << c.last_step_ns;
    }
    // After 0.75 s the planner is in full mode.
    Planner p(kHuge);
    p.set_startup();
    p.script->clock += 750ms;
    p.run(10);
    EXPECT_EQ(rendered_frames(*p.script), range(10, 13));
}

TEST(RenderAheadBatch, NothingIsDoneForAStartThatIsNoLongerCurrent) {
    struct Case {
        const char* name;
        std::function<void(Planner&)> arrange;
        bool probes, protects, renders;
    };
    const Case cases[] = {
        {"stopped", [](Planner& p) { p.shared.stop->store(true); }, false, false, false},
        {"newer start issued", [](Planner& p) { p.script->latest = 2; }, false, false, false},
        {"not yet published", [](Planner& p) { p.script->published = 0; }, true, true, false},
        {"gate busy", [](Planner& p) { p.script->gate_busy = true; }, true, false, true},
        {"another batch runs", [](Planner& p) { p.shared.busy->store(true); }, true, true, false},
        {"edited", [](Planner& p) { p.script->counters->sequence_version = 10; }, true, true, false},
        {"cache cleared", [](Planner& p) { p.script->counters->generation = 6; }, true, true, false},
        {"no window", [](Planner& p) { p.script->counters.reset(); }, true, true, false},
    };
    for (const Case& c : cases) {
        Planner p;
        c.arrange(p);
        p.run(10);
        EXPECT_EQ(!p.script->probed.empty(), c.probes) << c.name;
        EXPECT_EQ(!p.script->protected_keys.empty(), c.protects) << c.name;
        EXPECT_EQ(!p.script->scheduled.empty(), c.protects) << c.name;
        EXPECT_EQ(!p.script->renders.empty(), c.renders) << c.name;
    }
}

TEST(RenderAheadBatch, ABatchEndsTheMomentItsCacheIsStoppedSupersededOrStale) {
    struct Case {
        const char* name;
        std::function<void(Planner&)> act;
    };
    const Case cases[] = {
        // The cache's own stop: its render prefetch is dropped mid-render.
        {"cache dropped", [](Planner& p) { RenderPrefetch dropped(p.shared); }},
        {"superseded", [](Planner& p) { p.script->published = 2; }},
        {"edited", [](Planner& p) { p.script->counters->sequence_version = 10; }},
    };
    for (const Case& c : cases) {
        Planner p;
        p.script->during_render = [&](std::uint32_t frame) {
            if (frame == 11) c.act(p);
        };
        p.run(10);
        EXPECT_EQ(rendered_frames(*p.script), (std::vector<std::uint32_t>{10, 11})) << c.name;
        ASSERT_EQ(p.script->stored.size(), 1u) << c.name;
        EXPECT_EQ(p.script->stored[0].first, key_of(10)) << c.name;
        EXPECT_FALSE(p.shared.busy->load()) << c.name;
    }
    // Dropping the cache set the cancel flag of the render in flight.
    Planner p;
    p.script->during_render = [&](std::uint32_t frame) {
        if (frame == 11) RenderPrefetch dropped(p.shared);
    };
    p.run(10);
    ASSERT_EQ(p.script->renders.size(), 2u);
    EXPECT_FALSE(p.script->renders[0].cancel->load());
    EXPECT_TRUE(p.script->renders[1].cancel->load());
}

TEST(RenderAheadBatch, ACancelledRenderMovesOnAndAFailedOneEndsTheBatch) {
    struct Case {
        const char* name;
        mlt_engine::session::MltSessionError (*error)();
        std::vector<std::uint32_t> rendered, stored;
    };
    const Case cases[] = {
        {"cancelled", [] { return mlt_engine::session::MltSessionError::cancelled(); }, {10, 11, 12, 13}, {10, 12, 13}},
        {"busy", [] { return mlt_engine::session::MltSessionError::busy(); }, {10, 11}, {10}},
    };
    for (const Case& c : cases) {
        Planner p;
        p.script->answer = [&](const PlaybackFrameRequest& r, bool) -> Script::RenderResult {
            if (r.frame == 11) return std::unexpected(c.error());
            return ReadyFrame(std::in_place_type<mlt_engine::frame_cache::SharedFrame>, testing::cpu_frame());
        };
        p.run(10);
        EXPECT_EQ(rendered_frames(*p.script), c.rendered) << c.name;
        std::vector<std::uint32_t> stored;
        for (const auto& [key, revision] : p.script->stored) {
            for (std::uint32_t f = 10; f <= 13; ++f) {
                if (key == key_of(f)) stored.push_back(f);
            }
        }
        EXPECT_EQ(stored, c.stored) << c.name;
        EXPECT_FALSE(p.shared.busy->load());
    }
}

TEST(RenderAheadBatch, TheHeldClockFrameIsRenderedFirst) {
    Planner p;
    p.shared.held_clock_frame->store(12);
    p.run(10);
    EXPECT_EQ(rendered_frames(*p.script), (std::vector<std::uint32_t>{12, 13}));

    // Held on a frame the batch already went past: the batch ends there.
    Planner q;
    q.script->answer = [&](const PlaybackFrameRequest& r, bool) -> Script::RenderResult {
        if (r.frame == 10) return std::unexpected(mlt_engine::session::MltSessionError::cancelled());
        if (r.frame == 11) q.shared.held_clock_frame->store(10);
        return ReadyFrame(std::in_place_type<mlt_engine::frame_cache::SharedFrame>, testing::cpu_frame());
    };
    q.run(10);
    EXPECT_EQ(rendered_frames(*q.script), (std::vector<std::uint32_t>{10, 11}));
}

TEST(RenderAheadBatch, AnOvertakenRenderPushesTheNextTargetsFurtherAhead) {
    Planner p(kHd);
    // The playhead passes frame 10 by three frames while it renders.
    p.script->during_render = [&](std::uint32_t frame) {
        if (frame == 10) p.shared.requested_frame->store(13);
    };
    p.run(10);
    const std::vector<std::uint32_t> rendered = rendered_frames(*p.script);
    ASSERT_GE(rendered.size(), 2u);
    EXPECT_EQ(rendered[0], 10u);
    // Lead 4 (3 behind + 1) from frame 13: 11 to 16 are skipped.
    EXPECT_EQ(rendered[1], 17u);
    // Each later render finished more than one frame early: one less each.
    EXPECT_EQ(p.shared.lead_frames->load(), 0u);
    EXPECT_EQ(rendered.back(), 34u);
}

TEST(RenderAheadBatch, BackwardPlaybackRendersDownwardWithoutCursorOrCut) {
    Planner p;
    p.script->cut = 1.0;
    p.shared.last_rendered_frame->store(45);  // below: does not matter backward
    p.run(50, -1);
    EXPECT_EQ(rendered_frames(*p.script), (std::vector<std::uint32_t>{50, 49, 48, 47}));
    EXPECT_EQ(p.shared.render_cursor->load(), kNoFrame);
    EXPECT_EQ(p.shared.last_rendered_frame->load(), 47u);
    EXPECT_EQ(p.script->protected_keys, (std::vector<Key>{key_of(50), key_of(49), key_of(48), key_of(47)}));
}

TEST(RenderAheadBatch, AtTheLastFrameClampedStepsAreSkipped) {
    Planner p;
    p.run(298);
    EXPECT_EQ(rendered_frames(*p.script), (std::vector<std::uint32_t>{298, 299}));
    EXPECT_EQ(p.script->protected_keys, (std::vector<Key>{key_of(298), key_of(299)}));

    Planner q;
    q.script->memory = {key_of(299)};
    q.run(299);
    EXPECT_TRUE(rendered_frames(*q.script).empty());
    EXPECT_FALSE(q.shared.busy->load());
}

TEST(RenderAheadBatch, DiskLookaheadProtectsTheWindowAndSchedulesAllButTheCurrentFrame) {
    Planner p;
    p.script->probe_fails = {12};
    p.run(10);
    EXPECT_EQ(p.script->protected_keys, (std::vector<Key>{key_of(10), key_of(11), key_of(13)}));
    EXPECT_EQ(p.script->scheduled, (std::vector<Key>{key_of(11), key_of(13)}));
}

TEST(RenderAheadBatch, GpuFramesJoinTheReadyQueueInOrder) {
    Planner p;
    p.script->answer = gpu_answer;
    p.run(10);
    EXPECT_EQ(p.queued(), (std::vector<std::uint32_t>{10, 11, 12, 13}));
    EXPECT_TRUE(p.script->stored.empty());
    p.shared.gpu_ready->with_frames([](std::deque<GpuReadyFrame>& frames) {
        for (const GpuReadyFrame& f : frames) EXPECT_EQ(f.key, key_of(f.frame_index));
    });

    // The queue stops a batch once it holds more than six frames.
    Planner full(kHd);
    full.script->answer = gpu_answer;
    full.run(10);
    EXPECT_EQ(full.queued(), range(10, 16));
}

TEST(RenderAheadBatch, AGpuFrameForAnotherIndexOrALaterStartIsDropped) {
    Planner p;
    p.script->answer = [](const PlaybackFrameRequest& r, bool) -> Script::RenderResult {
        return ReadyFrame(std::in_place_type<GpuResidentReady>, GpuResidentReady{nullptr, r.frame + 1, {}});
    };
    p.run(10);
    EXPECT_EQ(rendered_frames(*p.script), std::vector<std::uint32_t>{10});
    EXPECT_TRUE(p.queued().empty());

    // A newer start issued during the render: published is still ours, but
    // the frame must not be queued for it.
    Planner q;
    q.script->answer = [&](const PlaybackFrameRequest& r, bool l) -> Script::RenderResult {
        if (r.frame == 11) q.script->latest = 2;
        return gpu_answer(r, l);
    };
    q.run(10);
    EXPECT_EQ(q.queued(), std::vector<std::uint32_t>{10});
}

TEST(RenderAheadBatch, PresentedPlaybackSkipsTargetsBehindQueuedFrames) {
    Planner p;
    p.queue(12);
    p.run(10, 1, true);
    // 13 lies beyond the queued 12; 10 and 11 lie behind it and are skipped.
    EXPECT_EQ(rendered_frames(*p.script), std::vector<std::uint32_t>{13});
}

TEST(RenderAheadPruning, OnlyPresentableQueuedFramesStay) {
    Planner p;
    p.script->cut = 2.0;  // frame 60
    p.script->key_versions[12] = 1;  // 12 was edited since it was queued
    for (std::uint32_t f : {3u, 5u, 10u, 40u, 60u, 12u, 400u, 11u}) p.queue(f);
    p.script->memory = {key_of(10), key_of(11), key_of(12, 1), key_of(13)};
    p.run(10);
    // 5 is the nearest passed frame, 60 the cut frame; 3 and 40 lie outside
    // the window, 12 changed, 400 is past the end.
    EXPECT_EQ(p.queued(), (std::vector<std::uint32_t>{5, 10, 60, 11}));

    // Backward: the window is [26, 50]; of two renders of the nearest passed
    // frame 52 the later queued one stays.
    Planner back;
    std::int64_t render = 0;
    for (std::uint32_t f : {60u, 52u, 55u, 52u, 50u, 20u}) back.queue(f, 0, ++render);
    back.run(50, -1);
    std::vector<std::int64_t> renders;
    back.shared.gpu_ready->with_frames([&](std::deque<GpuReadyFrame>& frames) {
        for (const GpuReadyFrame& f : frames) renders.push_back(f.identity.time_value);
    });
    EXPECT_EQ(renders, (std::vector<std::int64_t>{4, 5}));
}

TEST(RenderAheadRequests, ANewStartForgetsTheProbesAndAStoppedRequestIsDropped) {
    Planner p;
    p.run(10);
    EXPECT_EQ(p.script->clear_probes, 0);
    LookaheadRequest next = testing::request_at(p.shared, 20, 1, kHuge, 2);
    p.script->latest = p.script->published = 2;
    p.planner->handle(next);
    EXPECT_EQ(p.script->clear_probes, 1);
    EXPECT_EQ(p.planner->config().start_token, 2u);
    LookaheadRequest bigger = testing::request_at(p.shared, 20, 1, kHd, 2);
    p.planner->handle(bigger);
    EXPECT_EQ(p.script->clear_probes, 2);

    Planner q;
    RenderPrefetchShared stopped = testing::private_shared();
    stopped.stop->store(true);
    q.planner->handle(testing::request_at(stopped, 10));
    EXPECT_TRUE(q.script->probed.empty());
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
