#include "mlt_engine/session/frame_session.hpp"

#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_worker.hpp"

namespace tavik::mlt_engine::session {
namespace {

using test::ScriptedWorker;
using test::ScriptedWorkerScript;

const utils::Uuid kA = utils::Uuid::v4();
const utils::Uuid kB = utils::Uuid::v4();

MltCompileOptions with_effects(bool effects) {
    MltCompileOptions options;
    options.effects = effects;
    return options;
}

// Five scripted workers behind one frame session, in member order:
// effects, bypass, motion, effects lane, bypass lane.
struct Fixture {
    explicit Fixture(std::vector<ScriptedWorkerScript> scripts = std::vector<ScriptedWorkerScript>(5)) {
        for (auto& script : scripts) workers.push_back(std::make_unique<ScriptedWorker>(script));
        const MltSessionKind kinds[] = {MltSessionKind::FrameEffects, MltSessionKind::FrameBypass,
                                        MltSessionKind::MotionProxy, MltSessionKind::PlaybackPrefetch,
                                        MltSessionKind::PlaybackPrefetch};
        std::vector<MltSessionManager> sessions;
        for (std::size_t i = 0; i < 5; ++i) {
            sessions.push_back(*MltSessionManager::start_without_audio(diagnostics, kinds[i], workers[i]->entry()));
        }
        manager = std::make_unique<MltFrameSessionManager>(std::move(sessions[0]), std::move(sessions[1]),
                                                           std::move(sessions[2]), std::move(sessions[3]),
                                                           std::move(sessions[4]));
    }
    ScriptedWorker& effects() { return *workers[0]; }
    ScriptedWorker& bypass() { return *workers[1]; }
    ScriptedWorker& motion() { return *workers[2]; }
    ScriptedWorker& effects_lane() { return *workers[3]; }
    ScriptedWorker& bypass_lane() { return *workers[4]; }

    MltSessionCompileRequest compile(const utils::Uuid& sequence, const MltCompileOptions& options) const {
        MltSessionCompileRequest request;
        request.sequence.id = sequence;
        request.revision = 1;
        request.options = options;
        request.generation = manager->lane_session(options).generation();
        return request;
    }

    MltDiagnostics diagnostics;
    std::vector<std::unique_ptr<ScriptedWorker>> workers;
    std::unique_ptr<MltFrameSessionManager> manager;
};

TEST(MltFrameSessionManager, EffectsOnAndOffNeverQueueBehindEachOther) {
    Fixture f;
    f.effects().hold();
    auto held = std::async(std::launch::async, [&] {
        return f.manager->render_preview_frame_at_seconds_cancellable(kA, 1, 8, 8, nullptr, with_effects(true), 1.0);
    });
    f.effects().wait_until_held();
    // The bypass session answers while the effects session is busy.
    const auto bypassed = f.manager->render_preview_frame_at_seconds_cancellable(kA, 1, 8, 8, nullptr,
                                                                                 with_effects(false), 1.0);
    ASSERT_TRUE(bypassed);
    EXPECT_EQ(bypassed->frame, 25u);
    f.effects().release();
    ASSERT_TRUE(held.get());
    EXPECT_EQ(f.bypass().served(), std::vector<std::string>{"renderAtSeconds"});
    EXPECT_EQ(f.effects().served(), std::vector<std::string>{"renderAtSeconds"});
}

TEST(MltFrameSessionManager, EachRequestFamilyGoesToItsMember) {
    Fixture f;
    const auto on = with_effects(true);
    const auto off = with_effects(false);
    ASSERT_TRUE(f.manager->render_motion_preview_frame_at_seconds_cancellable(kA, 1, 4, 4, nullptr, on, 0.0));
    ASSERT_TRUE(f.manager->render_motion_gpu_frame_at_seconds_cancellable(kA, 1, preview::GpuPresentTarget{}, nullptr,
                                                                          off, 0.0));
    ASSERT_TRUE(f.manager->render_shared_playback_frame_at_seconds_cancellable(kA, 1, 4, 4, nullptr, on, 0.0));
    ASSERT_TRUE(f.manager->render_shared_playback_gpu_frame_at_seconds_cancellable(
        kA, 1, preview::GpuPresentTarget{}, nullptr, off, 0.0));
    ASSERT_TRUE(f.manager->render_preview_gpu_frame_at_seconds_cancellable(kA, 1, preview::GpuPresentTarget{}, nullptr,
                                                                           off, 0.0));
    const auto gpu = f.manager->render_playback_gpu_frame_with_options(kA, 1, 9, preview::GpuPresentTarget{nullptr, 2, 2},
                                                                       std::make_shared<std::atomic<bool>>(false), on);
    ASSERT_TRUE(gpu);
    EXPECT_TRUE(std::holds_alternative<preview::GpuResidentFrame>(*gpu));

    EXPECT_EQ(f.motion().served(), (std::vector<std::string>{"renderAtSeconds", "renderAtSeconds"}));
    EXPECT_EQ(f.effects_lane().served(), (std::vector<std::string>{"renderAtSeconds", "renderFrame"}));
    EXPECT_EQ(f.bypass_lane().served(), std::vector<std::string>{"renderAtSeconds"});
    EXPECT_EQ(f.bypass().served(), std::vector<std::string>{"renderAtSeconds"});
    EXPECT_TRUE(f.effects().served().empty());

    // The playback GPU frame is recorded under its own label.
    const auto snapshot = f.diagnostics.snapshot();
    for (const auto& session : snapshot.sessions) {
        if (session.kind == MltSessionKind::PlaybackPrefetch) {
            EXPECT_EQ(session.last_operation, std::optional<std::string>("renderPreviewFrame"));
        }
    }
}

TEST(MltFrameSessionManager, LaneIdentitiesFollowPlaybackCompiles) {
    ScriptedWorkerScript failing;
    failing.compile = [](const MltSessionCompileRequest&) -> SessionResult<MltGraphStatus> {
        return std::unexpected(MltSessionError(mlt::MltError::invalid_timeline("no tracks")));
    };
    Fixture f({{}, {}, {}, {}, failing});
    const auto on = with_effects(true);
    const auto off = with_effects(false);
    MltCompileOptions on_proxies = on;
    on_proxies.use_proxies = true;

    // A failed compile leaves the lane empty: it accepts anything.
    EXPECT_FALSE(f.manager->compile_playback_request(f.compile(kA, off)));
    EXPECT_TRUE(f.manager->playback_graph_accepts(kB, off));

    ASSERT_TRUE(f.manager->compile_playback_request(f.compile(kA, on)));
    EXPECT_TRUE(f.manager->playback_graph_accepts(kA, on));
    EXPECT_FALSE(f.manager->playback_graph_accepts(kA, on_proxies));
    EXPECT_FALSE(f.manager->playback_graph_accepts(kB, on));
    // The other lane is untouched.
    EXPECT_TRUE(f.manager->playback_graph_accepts(kB, off));
    EXPECT_EQ(f.effects_lane().served(), std::vector<std::string>{"compile"});

    // Invalidating another sequence keeps the identity; its own clears it.
    ASSERT_TRUE(f.manager->invalidate_sequence(kB));
    EXPECT_FALSE(f.manager->playback_graph_accepts(kB, on));
    ASSERT_TRUE(f.manager->invalidate_sequence(kA));
    EXPECT_TRUE(f.manager->playback_graph_accepts(kB, on));
    // Invalidation only queues; a status behind it shows it was served.
    for (const auto* session : {&f.manager->effects(), &f.manager->bypass(), &f.manager->motion(),
                                &f.manager->effects_lane(), &f.manager->bypass_lane()}) {
        ASSERT_TRUE(session->status(kA));
    }
    for (auto* worker : {&f.effects(), &f.bypass(), &f.motion(), &f.effects_lane(), &f.bypass_lane()}) {
        EXPECT_EQ(worker->invalidated(), (std::vector<utils::Uuid>{kB, kA}));
    }

    ASSERT_TRUE(f.manager->compile_playback_request(f.compile(kA, on)));
    f.manager->lane_identity(on).poison();
    EXPECT_FALSE(f.manager->playback_graph_accepts(kA, on));
}

TEST(MltFrameSessionManager, ASpatialCutFallsBackWhenTheLaneCannotServeIt) {
    ScriptedWorkerScript no_graph;
    no_graph.cut = [](const request::CutSpatialSources& r) -> SessionResult<SpatialCut> {
        return std::unexpected(MltSessionError(session_error::GraphNotFound{r.graph.sequence_id}));
    };
    ScriptedWorkerScript plates;
    plates.cut = [](const request::CutSpatialSources& r) -> SessionResult<SpatialCut> {
        SpatialCut cut;
        cut.isolated.emplace();
        cut.isolated->frame = r.frame;
        return cut;
    };
    Fixture f({plates, {}, {}, no_graph, {}});
    SpatialCutRequest request;
    request.isolated.emplace();
    const auto cut = f.manager->cut_spatial_sources(kA, 1, with_effects(true), 12, request);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(cut->isolated);
    EXPECT_EQ(cut->isolated->frame, 12u);
    EXPECT_EQ(f.effects_lane().served(), std::vector<std::string>{"cutSpatialSources"});
    EXPECT_EQ(f.effects().served(), std::vector<std::string>{"cutSpatialSources"});

    // A lane holding another sequence is not asked at all.
    ASSERT_TRUE(f.manager->compile_playback_request(f.compile(kB, with_effects(true))));
    ASSERT_TRUE(f.manager->cut_spatial_sources(kA, 1, with_effects(true), 12, request));
    EXPECT_EQ(f.effects_lane().served(), (std::vector<std::string>{"cutSpatialSources", "compile"}));
}

TEST(MltFrameSessionManager, InvalidateAllStopsAtTheFirstStoppedMember) {
    Fixture f;
    f.motion().die_at_next_request();
    // The motion worker dies on its first request.
    EXPECT_FALSE(f.manager->render_motion_preview_frame_at_seconds_cancellable(kA, 1, 4, 4, nullptr, {}, 0.0));
    f.motion().wait_until_ended();
    const auto invalidated = f.manager->invalidate_all();
    ASSERT_FALSE(invalidated);
    EXPECT_TRUE(invalidated.error().is<session_error::WorkerStopped>());
    EXPECT_EQ(f.effects().served(), std::vector<std::string>{"invalidateAll"});
    EXPECT_EQ(f.bypass().served(), std::vector<std::string>{"invalidateAll"});
    EXPECT_TRUE(f.effects_lane().served().empty());
    EXPECT_TRUE(f.bypass_lane().served().empty());
}

}  // namespace
}  // namespace tavik::mlt_engine::session
