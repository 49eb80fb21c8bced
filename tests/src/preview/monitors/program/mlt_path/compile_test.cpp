// The scrub graph compile against scripted sessions: which session each lane
// reaches and with which options, and when a compile that succeeded still
// gives the caller nothing to use (a stale snapshot, an edit or a proxy
// toggle during the compile, a cancel, a missing stabiliser analysis).

#include "preview/monitors/program/mlt_path/compile.hpp"

#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "mlt_engine/frame/pregrade.hpp"
#include "src/commands/metal_preview/program/scrub_core_fixture.hpp"
#include "support/scripted_warp_analysis.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {
namespace {

using testing::ScrubCoreWindow;
namespace ms = mlt_engine::session;

// What the workers were asked to compile, and a hook run inside each compile.
struct CompileLog {
    std::mutex mutex;
    std::vector<ms::MltSessionCompileRequest> requests;
    std::function<void()> during;
    // Set: the session answers this error (errors cannot be copied).
    std::function<ms::MltSessionError()> answer_error;
};

test::ScriptedWorkerScript logging(const std::shared_ptr<CompileLog>& log) {
    test::ScriptedWorkerScript script;
    script.compile = [log](const ms::MltSessionCompileRequest& request) -> ms::SessionResult<ms::MltGraphStatus> {
        std::function<void()> during;
        std::function<ms::MltSessionError()> error;
        {
            std::lock_guard lock(log->mutex);
            log->requests.push_back(request);
            during = log->during;
            error = log->answer_error;
        }
        if (during) during();
        if (error) return std::unexpected(error());
        // A stamp apart from the revision, so the test sees which is which.
        return ms::MltGraphStatus{request.sequence.id, utils::Uuid::v4(), request.revision + 100, request.revision,
                                  0, 0, request.options, false};
    };
    return script;
}

CompileGraphInputs inputs_for(ScrubCoreWindow& w, ScrubGraphLane lane) {
    CompileGraphInputs in;
    in.app = &w.app;
    in.sequence_id = w.sequence_id();
    in.lane = lane;
    return in;
}

std::size_t compiles_served(const test::ScriptedWorker& worker) {
    std::size_t n = 0;
    for (const auto& kind : worker.served()) n += kind == "compile";
    return n;
}

TEST(CompileGraph, EachLaneReachesItsSessionWithItsOptions) {
    struct Case {
        ScrubGraphLane lane;
        bool effects;
        bool proxies;
        int frame_lane;  // -1: the program session
        bool audio_only;
        std::uint8_t divisor;
    };
    const Case cases[] = {
        {ScrubGraphLane::Program, true, false, -1, true, 1},
        {ScrubGraphLane::Preview, true, false, testing::kEffects, false, 1},
        {ScrubGraphLane::Preview, false, true, testing::kBypass, false, 1},
        {ScrubGraphLane::Motion, true, true, testing::kMotion, false, 4},
        {ScrubGraphLane::SharedPlayback, true, false, testing::kEffectsPlayback, false, 1},
        {ScrubGraphLane::SharedPlayback, false, false, testing::kBypassPlayback, false, 1},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<CompileLog>();
        ScrubCoreWindow& w = ScrubCoreWindow::make(logging(log));
        const std::uint64_t revision = w.state->bump_sequence_version();
        CompileGraphInputs in = inputs_for(w, c.lane);
        in.motion_divisor = 4;  // only the motion lane may use it
        in.preview_effects = c.effects;
        in.use_proxies = c.proxies;
        in.proxy_mode = false;
        in.expected_revision = revision;
        auto ticket = runtime::block_on(compile_graph(std::move(in)));
        ASSERT_TRUE(ticket) << ticket.error().to_string();
        ASSERT_TRUE(ticket->has_value()) << static_cast<int>(c.lane);
        EXPECT_EQ(**ticket, (GraphTicket{revision, revision + 100}));

        for (int lane = 0; lane < 5; ++lane) {
            EXPECT_EQ(compiles_served(*w.frames[lane]), lane == c.frame_lane ? 1u : 0u) << lane;
        }
        EXPECT_EQ(compiles_served(*w.program), c.frame_lane == -1 ? 1u : 0u);
        std::lock_guard lock(log->mutex);
        ASSERT_EQ(log->requests.size(), 1u);
        const auto& options = log->requests[0].options;
        EXPECT_EQ(options.use_proxies, c.proxies);
        EXPECT_TRUE(options.captions);
        EXPECT_EQ(options.effects, c.effects);
        EXPECT_EQ(options.audio_only, c.audio_only);
        EXPECT_EQ(options.short_audio, mlt_engine::compiler::ShortAudioPolicy::Reject);
        EXPECT_EQ(options.preview_divisor, c.divisor);
        EXPECT_EQ(log->requests[0].revision, revision);
        EXPECT_EQ(w.preview->program_overlay().program_sequence(), test::OneClip{}.sequence);
    }
}

TEST(CompileGraph, ASnapshotOlderThanTheProjectNeverReachesASession) {
    ScrubCoreWindow& w = ScrubCoreWindow::make();
    const std::uint64_t old_revision = w.state->bump_sequence_version();
    w.state->bump_sequence_version();
    CompileGraphInputs in = inputs_for(w, ScrubGraphLane::Preview);
    in.expected_revision = old_revision;
    auto ticket = runtime::block_on(compile_graph(std::move(in)));
    ASSERT_TRUE(ticket);
    EXPECT_FALSE(ticket->has_value());
    for (const auto& lane : w.frames) EXPECT_EQ(compiles_served(*lane), 0u);
}

TEST(CompileGraph, AChangeDuringTheCompileLeavesNoGraphUnlessTheProxyLockIsBusy) {
    struct Case {
        const char* name;
        ScrubGraphLane lane;
        bool edit;         // an edit is committed while the session compiles
        bool toggle;       // the proxy mode is toggled while the session compiles
        bool hold_differing;  // the test holds the proxy-mode lock, with the other mode
        bool usable;
    };
    const Case cases[] = {
        {"nothing changes", ScrubGraphLane::Preview, false, false, false, true},
        {"edit", ScrubGraphLane::Preview, true, false, false, false},
        {"toggle on a frame lane", ScrubGraphLane::Preview, false, true, false, false},
        {"toggle on the program lane", ScrubGraphLane::Program, false, true, false, false},
        {"busy lock is no change", ScrubGraphLane::Preview, false, false, true, true},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<CompileLog>();
        ScrubCoreWindow& w = ScrubCoreWindow::make(logging(log));
        auto state = w.state;
        log->during = [state, c] {
            if (c.edit) state->bump_sequence_version();
            if (c.toggle) {
                auto mode = state->playback.proxy_mode.try_lock();
                if (mode) *mode = !*mode;
            }
        };
        auto held = c.hold_differing ? state->playback.proxy_mode.try_lock() : decltype(state->playback.proxy_mode.try_lock()){};
        if (c.hold_differing) *held = true;
        auto ticket = runtime::block_on(compile_graph(inputs_for(w, c.lane)));
        ASSERT_TRUE(ticket) << c.name << ": " << ticket.error().to_string();
        EXPECT_EQ(ticket->has_value(), c.usable) << c.name;
        EXPECT_EQ(log->requests.size(), 1u) << c.name << ": the session compiled either way";
    }
}

TEST(CompileGraph, ACancelledCompileAnswersNoGraph) {
    ScrubCoreWindow& w = ScrubCoreWindow::make();
    CompileGraphInputs in = inputs_for(w, ScrubGraphLane::Motion);
    in.cancel = std::make_shared<std::atomic<bool>>(true);
    auto ticket = runtime::block_on(compile_graph(std::move(in)));
    ASSERT_TRUE(ticket);
    EXPECT_FALSE(ticket->has_value());
}

TEST(CompileGraph, FailuresAnswerPlaybackErrorsWithTheirCause) {
    auto log = std::make_shared<CompileLog>();
    ScrubCoreWindow& w = ScrubCoreWindow::make(logging(log));
    struct Case {
        std::string sequence_id;
        std::function<ms::MltSessionError()> session_error;
        std::string message;
    };
    const std::string missing = "00000000-0000-4000-8000-0000000000ff";
    const auto graph_error = [] { return ms::MltSessionError(ms::session_error::GraphNotFound{test::OneClip{}.sequence}); };
    const Case cases[] = {
        {"not-a-uuid", nullptr, "Playback error: invalid sequence_id: "},
        {missing, nullptr, "Playback error: sequence " + missing + " not found"},
        {w.sequence_id(), graph_error, "Playback error: MLT preview compile failed: " + graph_error().message()},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(log->mutex);
            log->answer_error = c.session_error;
        }
        CompileGraphInputs in = inputs_for(w, ScrubGraphLane::Preview);
        in.sequence_id = c.sequence_id;
        auto ticket = runtime::block_on(compile_graph(std::move(in)));
        ASSERT_FALSE(ticket) << c.sequence_id;
        EXPECT_EQ(ticket.error().code(), "PlaybackError");
        EXPECT_TRUE(ticket.error().to_string().starts_with(c.message)) << ticket.error().to_string();
    }
}

TEST(CompileGraph, AMissingStabiliserAnalysisIsStartedAndAnswersNoGraph) {
    mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest analysis;
    analysis.sequence_id = test::OneClip{}.sequence;
    analysis.clip_id = test::OneClip{}.clip;
    analysis.effect_id = utils::Uuid::v4();
    analysis.media_id = utils::Uuid::v4();
    analysis.source_path = "/nonexistent/source.mp4";
    analysis.source_width = 64;
    analysis.source_height = 36;
    analysis.fps_num = 25;
    analysis.fps_den = 1;
    analysis.clip_duration = 4;
    analysis.effect_duration = 4;
    const auto pending = [analysis] {
        return ms::MltSessionError(ms::session_error::Compile{mlt_engine::compiler::MltCompileError(
            mlt_engine::compiler::compile_error_kind::WarpStabilizerAnalysisPending{analysis.clip_id,
                                                                                    analysis.effect_id, analysis})});
    };

    auto log = std::make_shared<CompileLog>();
    log->answer_error = pending;
    ScrubCoreWindow& without = ScrubCoreWindow::make(logging(log));
    auto refused = runtime::block_on(compile_graph(inputs_for(without, ScrubGraphLane::Preview)));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("Playback error: Dozu Zivedideru analysis could not start: "))
        << refused.error().to_string();

    ScrubCoreWindow& with = ScrubCoreWindow::make(logging(log));
    auto script = std::make_shared<test::WarpScript>();
    auto coordinator = test::scripted_warp_coordinator(script, with.scratch.path() / "warp");
    ASSERT_TRUE(coordinator);
    with.app.managed().manage(coordinator);
    auto started = runtime::block_on(compile_graph(inputs_for(with, ScrubGraphLane::Preview)));
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_FALSE(started->has_value());
    EXPECT_TRUE(coordinator->status(analysis).has_value()) << "the analysis was handed to the coordinator";
}

TEST(CompileGraph, PregradeCompilesThePregradedCopyUnderItsOwnId) {
    auto log = std::make_shared<CompileLog>();
    ScrubCoreWindow& w = ScrubCoreWindow::make(logging(log));
    CompileGraphInputs in = inputs_for(w, ScrubGraphLane::Preview);
    in.pregrade = true;
    auto ticket = runtime::block_on(compile_graph(std::move(in)));
    ASSERT_TRUE(ticket && ticket->has_value());
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->requests.size(), 1u);
    const utils::Uuid pregraded = mlt_frame::pregrade::pregrade_sequence_id(test::OneClip{}.sequence);
    EXPECT_EQ(log->requests[0].sequence.id, pregraded);
    EXPECT_EQ(log->requests[0].sequences.at(0).id, pregraded);
    EXPECT_EQ(scrub_graph_id(test::OneClip{}.sequence, true), pregraded);
    EXPECT_EQ(scrub_graph_id(test::OneClip{}.sequence, false), test::OneClip{}.sequence);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_path
