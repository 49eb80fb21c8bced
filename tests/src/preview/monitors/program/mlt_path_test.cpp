// The MLT program scrub path over a real window state, frame cache and
// Program scheduler, with counting services for the caches, paints, fast
// attempt and render: one scenario per way a frame can take, the time and
// id refusals, supersession, and the lane choice for motion requests.

#include "preview/monitors/program/mlt_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "preview/metal_preview_state.hpp"
#include "src/commands/metal_preview/program/scrub_window_fixture.hpp"
#include "types/project.hpp"
#include "src/commands/metal_preview/program/playback_message.hpp"

namespace tavik::commands::metal_preview::program {
namespace {

using testing::ScrubWindow;
namespace mp = mlt_path;

using testing::message;

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

// A snapshot that still vouches for its frame (or not).
struct FixedSnapshot final : mlt_engine::frame_cache::DurableSnapshot {
    explicit FixedSnapshot(bool current) : current_(current) {}
    bool is_current() const override { return current_; }
    bool current_;
};

Result<bool> run(ScrubWindow& /*window*/, mp::ProgramScrubRequest request,
                 const std::shared_ptr<mp::MltPathServices>& services) {
    return runtime::block_on(mp::run_mlt_program_path_with(std::move(request), services));
}

// The hot key a settled full-size request at `time` is looked up under.
state::app::MltHotFrameKey hot_key_at(ScrubWindow& w, double time) {
    mp::MltPathContext c;
    auto project = w.app_state->project.project.try_read();
    const std::uint64_t revision = w.app_state->cache.sequence_version();
    c.described = *mp::scrub_descriptor_for(*project, w.sequence_id(), revision, true, false, time);
    c.stamp = {w.app_state->cache.generation(), revision};
    c.input = mp::frame_cache_key_input(c.described, w.app_state->cache, c.stamp, false, true);
    return mp::hot_frame_key(c);
}

// One scenario per recorded label: which way the frame took, and that no
// later (more expensive) way ran.
TEST(MltProgramPath, EachWayToAFrameRecordsItsLabel) {
    {  // Past the end: black, nothing looked up or rendered.
        ScrubWindow w;
        auto s = w.counting_services();
        EXPECT_EQ(run(w, w.request(3.0), s), true);
        EXPECT_EQ(w.counters.black.load(), 1);
        EXPECT_EQ(w.counters.renders.load(), 0);
        EXPECT_TRUE(has(w.sample_names(), "program.scrub_submit.black"));
    }
    {  // A hot frame in memory: painted without the registered lookup.
        ScrubWindow w;
        auto s = w.counting_services();
        const auto hot = hot_key_at(w, 0.5);
        mlt_engine::MltFrameCacheKey key(utils::Digest32{7});
        w.app_state->cache.register_mlt_hot_frame_key(hot, key);
        ASSERT_TRUE(w.app_state->cache.store_mlt_frame_memory_if_epoch(hot.generation, hot.sequence_version, key,
                                                                       testing::grey_frame(64, 36)));
        EXPECT_EQ(run(w, w.request(0.5), s), true);
        EXPECT_EQ(w.counters.registered_lookups.load(), 0);
        EXPECT_EQ(w.counters.renders.load(), 0);
        EXPECT_TRUE(has(w.sample_names(), "program.scrub_submit.mlt_hot"));
    }
    {  // A registered frame vouched for by a current durable snapshot.
        ScrubWindow w;
        auto s = w.counting_services();
        w.registered = mp::FoundFrame{testing::grey_frame(64, 36), std::make_shared<FixedSnapshot>(true)};
        EXPECT_EQ(run(w, w.request(0.5), s), true);
        EXPECT_TRUE(has(w.sample_names(), "program.scrub_submit.mlt_durable"));
        EXPECT_EQ(w.counters.renders.load(), 0);
    }
    {  // A registered frame without a snapshot.
        ScrubWindow w;
        auto s = w.counting_services();
        w.registered = mp::FoundFrame{testing::grey_frame(64, 36), nullptr};
        EXPECT_EQ(run(w, w.request(0.5), s), true);
        EXPECT_TRUE(has(w.sample_names(), "program.scrub_submit.mlt_precomputed"));
    }
    {  // A stale durable snapshot is dropped: the key lookup finds the frame.
        ScrubWindow w;
        auto s = w.counting_services();
        w.registered = mp::FoundFrame{testing::grey_frame(64, 36), std::make_shared<FixedSnapshot>(false)};
        w.cached = testing::grey_frame(64, 36);
        EXPECT_EQ(run(w, w.request(0.5), s), true);
        const auto names = w.sample_names();
        EXPECT_TRUE(has(names, "program.scrub_submit.mlt_cache"));
        EXPECT_FALSE(has(names, "program.scrub_submit.mlt_durable"));
        EXPECT_EQ(w.counters.renders.load(), 0);
    }
    {  // Nothing cached: the render stage answers.
        ScrubWindow w;
        auto s = w.counting_services();
        EXPECT_EQ(run(w, w.request(0.5), s), true);
        EXPECT_EQ(w.counters.key_lookups.load(), 1);
        EXPECT_EQ(w.counters.renders.load(), 1);
        EXPECT_EQ(w.counters.fast_attempts.load(), 0);  // settled requests never try it
    }
}

// The fast attempt (whose own module records "avfoundation_sync" and
// "avfoundation_fullres") answers realtime requests; "go on" falls through
// to the render without any key lookup (realtime requests have no key).
TEST(MltProgramPath, FastAttemptAnswersRealtimeRequests) {
    struct Case {
        scrub_fast::FastOutcome outcome;
        bool painted;
        int renders;
    };
    for (const Case& c : {Case{scrub_fast::FastOutcome::Painted, true, 0},
                          Case{scrub_fast::FastOutcome::NotPainted, false, 0},
                          Case{scrub_fast::FastOutcome::GoOn, true, 1}}) {
        ScrubWindow w;
        auto s = w.counting_services();
        w.fast_outcome = c.outcome;
        EXPECT_EQ(run(w, w.request(0.5, false), s), c.painted);
        EXPECT_EQ(w.counters.fast_attempts.load(), 1);
        EXPECT_EQ(w.counters.renders.load(), c.renders);
        EXPECT_EQ(w.counters.key_lookups.load(), 0);
    }
    {  // A composite request never takes the single-file path.
        ScrubWindow w;
        auto s = w.counting_services();
        auto request = w.request(0.5, false);
        request.composite = true;
        EXPECT_EQ(run(w, std::move(request), s), true);
        EXPECT_EQ(w.counters.fast_attempts.load(), 0);
    }
}

TEST(MltProgramPath, RefusesBadTimesAndIds) {
    ScrubWindow w;
    auto s = w.counting_services();
    for (double bad : {-0.001, std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto answer = run(w, w.request(bad), s);
        ASSERT_FALSE(answer);
        EXPECT_EQ(message(answer.error()).rfind("invalid MLT preview time: ", 0), 0U) << message(answer.error());
    }
    EXPECT_EQ(message(run(w, w.request(-0.001), s).error()), "invalid MLT preview time: -0.001");
    EXPECT_EQ(run(w, w.request(-0.0), s), true);

    auto request = w.request(0.5);
    request.sequence_id = "not-a-uuid";
    auto answer = run(w, std::move(request), s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(message(answer.error()).rfind("invalid sequence_id: ", 0), 0U);

    auto missing = w.request(0.5);
    missing.sequence_id = "00000000-0000-4000-8000-0000000000ff";
    EXPECT_EQ(message(run(w, std::move(missing), s).error()),
              "sequence 00000000-0000-4000-8000-0000000000ff not found");
    EXPECT_EQ(w.counters.paints.load() + w.counters.black.load(), 1);
}

// A request superseded before its paint answers false, never an error, and
// paints nothing: past the end, and after the render.
TEST(MltProgramPath, SupersededRequestsAnswerFalse) {
    ScrubWindow w;
    auto s = w.counting_services();
    const auto paint_black = s->paint_black;
    s->paint_black = [&](const mp::MltPathContext& c) {
        // A newer request arrives between the submit and the paint.
        preview::PaintRequest newer;
        newer.mode = preview::PreviewMode::scrub();
        newer.descriptor.time_ticks = 999;
        (void)w.state->scheduler().submit(std::move(newer));
        return paint_black(c);
    };
    EXPECT_EQ(run(w, w.request(3.0), s), false);
    EXPECT_EQ(w.counters.black.load(), 0);

    const auto render = s->render;
    s->render = [&](mp::MltPathContext c) {
        w.app_state->bump_sequence_version();  // an edit lands while it renders
        return render(std::move(c));
    };
    EXPECT_EQ(run(w, w.request(0.5), s), false);
    EXPECT_EQ(w.counters.paints.load(), 0);
    EXPECT_EQ(w.counters.stale_paints.load(), 0);
}

// Motion: a realtime drag with ready proxies renders on the motion lane
// without any cache lookup; the same request settled renders full size and
// warms the motion graph at its divisor.
TEST(MltProgramPath, MotionRequestsChooseTheMotionLane) {
    ScrubWindow w;
    auto s = w.counting_services();
    w.proxies_ready = true;
    auto drag = w.request(0.5, false);
    drag.motion = true;
    drag.motion_divisor = 3;
    EXPECT_EQ(run(w, std::move(drag), s), true);
    EXPECT_EQ(w.counters.registered_lookups.load(), 0);
    EXPECT_EQ(w.counters.fast_attempts.load(), 0);
    EXPECT_EQ(w.counters.warms.load(), 0);

    auto settled = w.request(0.5, true);
    settled.motion_divisor = 3;
    EXPECT_EQ(run(w, std::move(settled), s), true);
    EXPECT_EQ(w.counters.warms.load(), 1);
    EXPECT_EQ(w.counters.last_warm_divisor.load(), 3);
    std::lock_guard lock(w.counters.mutex);
    EXPECT_EQ(w.counters.render_motion_lanes, (std::vector<bool>{true, false}));
}

TEST(MltProgramPath, HotKeyAndAspectRules) {
    EXPECT_TRUE(mp::aspect_matches(1920, 1080, 1280, 720));
    EXPECT_FALSE(mp::aspect_matches(1920, 1080, 1080, 1920));
    EXPECT_TRUE(mp::aspect_matches(0, 1080, 1080, 1920));  // unknown sizes never mismatch
    EXPECT_EQ(mp::view_variant_for(true, true), 2);
    EXPECT_EQ(mp::view_variant_for(false, true), 0);
    EXPECT_EQ(mp::view_variant_for(false, false), 1);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program
