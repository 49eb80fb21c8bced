// The render stage with its sessions, compile and cache stood in for and the
// real paints on a fake monitor: lane and size choices, same-graph reuse,
// present slots, the session's answers, stores of superseded frames, and the
// shared-playback watcher's stop on every way out.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "preview/monitors/program/mlt_path/render.hpp"
#include "preview/monitors/program/mlt_path/same_graph.hpp"
#include "src/commands/metal_preview/program/paint_fixture.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {
namespace {

using testing::kBlue;
using testing::kRed;
using testing::PaintFixture;
using testing::solid_frame;
namespace ms = mlt_engine::session;

struct Stage : PaintFixture {
    Stage() { same_graph::forget(); }
    ~Stage() { same_graph::forget(); }

    RenderStageInputs inputs(bool settled, bool motion_lane = false) {
        auto ticket = submit();
        RenderStageInputs in;
        in.request.app = &app;
        in.request.app_state = app_state;
        in.request.preview = state;
        in.request.sequence_id = sequence.to_string();
        in.request.time = 0.5;
        in.request.settled = settled;
        in.sequence_uuid = sequence;
        in.frame_time = 0.5;
        in.descriptor_width = 8;
        in.descriptor_height = 4;
        in.output_width = 8;
        in.output_height = 4;
        in.sequence_revision = revision();
        in.cache_epoch = epoch();
        in.request_id = ticket.generation;
        in.cancel = ticket.cancel;
        in.paint_token = 77;
        in.motion_lane = motion_lane;
        in.use_proxies = motion_lane;
        if (settled) in.frame_key = mlt_engine::MltFrameCacheKey(utils::Digest32{});
        return in;
    }

    RenderServices services() {
        RenderServices s;
        s.playback_graph_accepts = [this](const utils::Uuid&, const mlt_engine::compiler::MltCompileOptions&) {
            return playback_accepts;
        };
        s.cancel_unless_playback = [this](SharedFlag cancel) {
            SharedPlaybackFlags flags =
                cancel_unless_playback_with([] { return preview::PreviewMode::scrub(); }, std::move(cancel));
            stop_flags.push_back(flags.stop);
            return flags;
        };
        s.compile_graph = [this](CompileGraphInputs in) -> runtime::Task<Result<std::optional<GraphTicket>>> {
            compiles.push_back(in);
            co_return compiled;
        };
        s.motion_preview_divisor = [this] { return process_divisor; };
        s.acquire_lease = [this](std::uint32_t w, std::uint32_t h) -> std::optional<preview::GpuPresentLease> {
            lease_sizes.push_back({w, h});
            return state->acquire_gpu_present_lease(w, h);
        };
        s.wait_for_gpu_presents = [](std::chrono::steady_clock::time_point) {};
        s.render = [this](const RenderJob& job, std::optional<preview::GpuPresentLease> lease) -> RenderOutcome {
            jobs.push_back(job);
            return outcome(job, std::move(lease));
        };
        s.request_is_current = [this](const mlt_cache::CurrentCheck& check) {
            return current && (!check_latest || check.request_id == state->scheduler().latest_generation.load());
        };
        s.store_frame = [this](const StoreRequest&, SharedBgraFrame) { ++stored; };
        s.store_superseded = [this](const StoreRequest&, SharedBgraFrame) { ++superseded; };
        s.paint = [](mlt_paint::MltPaintRequest p) { return mlt_paint::paint_if_current(std::move(p)); };
        s.paint_gpu = [](GpuPaintRequest p) { return paint_gpu_frame_if_current(std::move(p)); };
        s.publish = [this](commands::mlt_frame::presented::PresentedProgramFrame) { ++published; };
        s.record = [this](std::string_view label) { recorded.emplace_back(label); };
        return s;
    }

    Result<bool> run(RenderStageInputs in) {
        auto painted = runtime::block_on(run_render_stage_with(std::move(in), services()));
        state->readback_threads().join_all();
        return painted;
    }

    // A frame of the job's size in the caller's colour.
    std::function<RenderOutcome(const RenderJob&, std::optional<preview::GpuPresentLease>)> outcome =
        [this](const RenderJob& job, std::optional<preview::GpuPresentLease>) -> RenderOutcome {
        return SharedBgraFrame(solid_frame(job.size.width, job.size.height, colour));
    };

    utils::Uuid sequence = utils::Uuid::v4();
    Result<std::optional<GraphTicket>> compiled = std::optional<GraphTicket>(GraphTicket{0, 1});
    bool playback_accepts = false;
    bool current = true;
    // Off: the request check lets a superseded request through to the scheduler.
    bool check_latest = true;
    std::uint8_t process_divisor = 1;
    testing::Px colour = kRed;
    std::vector<CompileGraphInputs> compiles;
    std::vector<RenderJob> jobs;
    std::vector<RenderSize> lease_sizes;
    std::vector<SharedFlag> stop_flags;
    std::vector<std::string> recorded;
    int stored = 0;
    int superseded = 0;
    int published = 0;
};

TEST(RenderStage, ASettledRequestReusesTheFrameARealtimeRenderPainted) {
    Stage f;
    f.compiled = std::optional<GraphTicket>(GraphTicket{f.revision(), f.revision()});
    ASSERT_EQ(f.run(f.inputs(false)), true);
    EXPECT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.stored, 0);  // realtime frames are not stored

    f.colour = kBlue;
    ASSERT_EQ(f.run(f.inputs(true)), true);
    EXPECT_EQ(f.jobs.size(), 1u);  // no second render
    EXPECT_EQ(f.stored, 0);
    EXPECT_EQ(f.program_pixel(2, 2), kRed);
    EXPECT_EQ(f.recorded, (std::vector<std::string>{"mlt_render", "mlt_render"}));
    EXPECT_EQ(f.published, 2);
}

TEST(RenderStage, ANewerGraphStampRendersAgainAndStores) {
    Stage f;
    f.compiled = std::optional<GraphTicket>(GraphTicket{f.revision(), f.revision()});
    ASSERT_EQ(f.run(f.inputs(true)), true);
    EXPECT_EQ(f.stored, 1);
    f.compiled = std::optional<GraphTicket>(GraphTicket{f.revision(), f.revision() + 1});
    f.colour = kBlue;
    ASSERT_EQ(f.run(f.inputs(true)), true);
    EXPECT_EQ(f.jobs.size(), 2u);
    EXPECT_EQ(f.stored, 2);
    EXPECT_EQ(f.program_pixel(2, 2), kBlue);
}

TEST(RenderStage, TheMotionLaneRendersReducedAndIsNeverRemembered) {
    struct Case {
        std::uint32_t w, h;
        std::uint8_t divisor;
        RenderSize rendered;
    };
    const Case cases[] = {{1920, 1080, 3, {640, 360}}, {10, 10, 8, {2, 2}}, {1920, 1080, 1, {1920, 1080}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.divisor));
        Stage f;
        f.process_divisor = c.divisor;
        RenderStageInputs in = f.inputs(false, true);
        in.output_width = c.w;
        in.output_height = c.h;
        in.descriptor_width = c.w;
        in.descriptor_height = c.h;
        ASSERT_EQ(f.run(std::move(in)), true);
        ASSERT_EQ(f.jobs.size(), 1u);
        EXPECT_EQ(f.jobs[0].lane, ScrubGraphLane::Motion);
        EXPECT_EQ(f.jobs[0].size, c.rendered);
        EXPECT_EQ(f.jobs[0].options.preview_divisor, c.divisor);
        ASSERT_EQ(f.compiles.size(), 1u);
        EXPECT_EQ(f.compiles[0].cancel, nullptr);  // the motion compile is never cancelled
        same_graph::SameGraphKey key{f.sequence, 0.5, c.w, c.h, f.epoch(), ScrubGraphLane::Motion, c.divisor, true, true};
        EXPECT_FALSE(same_graph::reusable(key, 0));
    }
}

TEST(RenderStage, PresentSlotsAreTakenOnlyWhereTheFrameMayShowFromThem) {
    struct Case {
        const char* name;
        bool settled;
        bool pregrade;
        std::uint32_t descriptor_width;  // 8 matches the output's aspect, 6 does not
        bool leases;
    };
    const Case cases[] = {
        {"realtime", false, false, 8, true},
        {"settled, same aspect", true, false, 8, true},
        {"settled, other aspect", true, false, 6, false},
        {"pre-grade", false, true, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage f;
        f.state->set_slot_allocator(std::make_shared<preview::SoftwareSlotAllocator>());
        RenderStageInputs in = f.inputs(c.settled);
        in.request.pregrade = c.pregrade;
        in.descriptor_width = c.descriptor_width;
        ASSERT_EQ(f.run(std::move(in)), true);
        EXPECT_EQ(f.lease_sizes.size(), c.leases ? 1u : 0u);
    }
}

TEST(RenderStage, WithEverySlotBusyARealtimeRequestRendersIntoMemoryAndPaints) {
    Stage f;
    f.state->set_slot_allocator(std::make_shared<preview::SoftwareSlotAllocator>());
    std::vector<preview::GpuPresentLease> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::move(*f.state->acquire_gpu_present_lease(8, 4)));
    bool got_lease = true;
    f.outcome = [&](const RenderJob& job, std::optional<preview::GpuPresentLease> lease) -> RenderOutcome {
        got_lease = lease.has_value();
        return SharedBgraFrame(solid_frame(job.size.width, job.size.height, kBlue));
    };
    ASSERT_EQ(f.run(f.inputs(false)), true);
    EXPECT_FALSE(got_lease);
    EXPECT_EQ(f.program_pixel(1, 1), kBlue);
}

TEST(RenderStage, AFrameWrittenIntoASlotIsPresentedFromIt) {
    Stage f;
    f.state->set_slot_allocator(std::make_shared<preview::SoftwareSlotAllocator>());
    f.outcome = [](const RenderJob&, std::optional<preview::GpuPresentLease> lease) -> RenderOutcome {
        const auto bytes = preview::testing::solid_bgra(lease->width, lease->height, testing::kGreen);
        std::memcpy(lease->texture()->bgra.data(), bytes.data(), bytes.size());
        auto event = std::make_shared<preview::SoftwareEvent>();
        event->signal(1);
        preview::GpuSlotFrame slot;
        slot.event = event;
        slot.signal_value = 1;
        slot.width = lease->width;
        slot.height = lease->height;
        return GpuRendered{std::move(lease), slot};
    };
    ASSERT_EQ(f.run(f.inputs(true)), true);
    EXPECT_EQ(f.program_pixel(1, 1), testing::kGreen);
    EXPECT_EQ(f.recorded, std::vector<std::string>{"mlt_render"});
    // The read-back stored the settled frame and remembered it.
    EXPECT_EQ(f.stored, 1);
    same_graph::SameGraphKey key{f.sequence, 0.5, 8, 4, f.epoch(), ScrubGraphLane::Preview, 1, false, true};
    EXPECT_TRUE(same_graph::reusable(key, 0));  // remembered at the ticket's revision, 0
}

TEST(RenderStage, TheSessionsAnswersBecomeTheRequestsAnswer) {
    struct Case {
        const char* name;
        std::function<RenderOutcome()> outcome;
        std::optional<std::string> error;  // none: not painted, no error
    };
    const Case cases[] = {
        {"cancelled", [] { return RenderOutcome(ms::MltSessionError::cancelled()); }, std::nullopt},
        {"worker gone", [] { return RenderOutcome(ms::MltSessionError::worker_stopped()); },
         "MLT preview failed: the MLT graph worker stopped unexpectedly"},
        {"suppressed", [] { return RenderOutcome(RenderSuppressed{}); }, "uncached MLT scrub frame was suppressed"},
        {"resident without a slot", [] { return RenderOutcome(GpuRendered{}); },
         "GPU-resident frame without a Program slot"},
        {"worker threw", []() -> RenderOutcome { throw std::runtime_error("boom"); },
         "MLT preview worker join failed: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage f;
        f.outcome = [&](const RenderJob&, std::optional<preview::GpuPresentLease>) { return c.outcome(); };
        auto painted = f.run(f.inputs(true));
        if (c.error) {
            ASSERT_FALSE(painted);
            EXPECT_NE(painted.error().to_string().find(*c.error), std::string::npos) << painted.error().to_string();
        } else {
            ASSERT_TRUE(painted);
            EXPECT_FALSE(*painted);
        }
        EXPECT_EQ(f.stored + f.superseded, 0);
    }
}

TEST(RenderStage, ASupersededSettledFrameIsStoredAsSuperseded) {
    for (bool before_paint : {true, false}) {
        SCOPED_TRACE(before_paint ? "found stale before the paint" : "refused by the scheduler");
        Stage f;
        RenderStageInputs in = f.inputs(true);
        if (before_paint) {
            f.current = false;
        } else {
            // A newer request arrives while the frame renders.
            f.outcome = [&](const RenderJob& job, std::optional<preview::GpuPresentLease>) -> RenderOutcome {
                (void)f.submit();
                return SharedBgraFrame(solid_frame(job.size.width, job.size.height, kRed));
            };
            f.check_latest = false;
        }
        EXPECT_EQ(f.run(std::move(in)), false);
        EXPECT_EQ(f.superseded, 1);
        EXPECT_EQ(f.stored, 0);
        EXPECT_TRUE(f.recorded.empty());
    }
}

TEST(RenderStage, CompileAnswersPassThrough) {
    Stage f;
    f.compiled = std::optional<GraphTicket>();
    EXPECT_EQ(f.run(f.inputs(true)), false);
    f.compiled = std::unexpected(TavikError{error_kind::PlaybackError{"MLT preview compile failed: nope"}});
    auto failed = f.run(f.inputs(true));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("MLT preview compile failed: nope"), std::string::npos);
    EXPECT_TRUE(f.jobs.empty());
}

TEST(RenderStage, TheSharedPlaybackLaneIsTakenForSettledRequestsAndItsWatcherAlwaysStopped) {
    Stage f;
    f.playback_accepts = true;
    ASSERT_EQ(f.run(f.inputs(true)), true);
    ASSERT_EQ(f.jobs.size(), 1u);
    EXPECT_EQ(f.jobs[0].lane, ScrubGraphLane::SharedPlayback);
    ASSERT_EQ(f.stop_flags.size(), 1u);
    EXPECT_TRUE(f.stop_flags[0]->load());
    // A fresh flag, not the request's own.
    EXPECT_NE(f.compiles[0].cancel, nullptr);

    // Also when the stage fails.
    f.outcome = [](const RenderJob&, std::optional<preview::GpuPresentLease>) {
        return RenderOutcome(ms::MltSessionError::worker_stopped());
    };
    EXPECT_FALSE(f.run(f.inputs(true)));
    ASSERT_EQ(f.stop_flags.size(), 2u);
    EXPECT_TRUE(f.stop_flags[1]->load());

    // Playback's graph changed between the check and the render: the frame
    // comes from the scrub graph, not as an error.
    const std::function<ms::MltSessionError()> moves[] = {
        [&] { return ms::MltSessionError(ms::session_error::StaleGraphOptions{f.sequence}); },
        [&] { return ms::MltSessionError(ms::session_error::StaleGraph{f.sequence, 2, 3}); },
        [&] { return ms::MltSessionError(ms::session_error::GraphNotFound{f.sequence}); },
    };
    for (const auto& moved : moves) {
        SCOPED_TRACE(moved().code());
        f.jobs.clear();
        f.outcome = [&](const RenderJob& job, std::optional<preview::GpuPresentLease>) -> RenderOutcome {
            if (job.lane == ScrubGraphLane::SharedPlayback) return RenderOutcome(moved());
            return SharedBgraFrame(solid_frame(job.size.width, job.size.height, kRed));
        };
        ASSERT_EQ(f.run(f.inputs(true)), true);
        ASSERT_EQ(f.jobs.size(), 2u);
        EXPECT_EQ(f.jobs[1].lane, ScrubGraphLane::Preview);
        EXPECT_TRUE(f.stop_flags.back()->load());
    }
    const std::size_t watchers = f.stop_flags.size();

    // On the scrub graph itself, a graph replaced by a newer request's
    // between the compile and the render is a superseded frame, not a
    // failure of the monitor.
    for (const auto& moved : moves) {
        SCOPED_TRACE(moved().code());
        f.outcome = [&](const RenderJob&, std::optional<preview::GpuPresentLease>) -> RenderOutcome { return moved(); };
        EXPECT_EQ(f.run(f.inputs(false)), false);
    }

    // Realtime requests and pre-grade never use it.
    f.outcome = [](const RenderJob& job, std::optional<preview::GpuPresentLease>) -> RenderOutcome {
        return SharedBgraFrame(solid_frame(job.size.width, job.size.height, kRed));
    };
    RenderStageInputs pregrade = f.inputs(true);
    pregrade.request.pregrade = true;
    ASSERT_TRUE(f.run(std::move(pregrade)));
    ASSERT_TRUE(f.run(f.inputs(false)));
    EXPECT_EQ(f.jobs.back().lane, ScrubGraphLane::Preview);
    EXPECT_EQ(f.stop_flags.size(), watchers);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_path
