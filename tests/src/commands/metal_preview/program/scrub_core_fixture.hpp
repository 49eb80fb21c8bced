#pragma once
// A window as the Program scrub core sees it: an application handle whose
// foreground window holds a small project, a frame cache in a scratch
// folder (memory and disk), the monitors' state, and the program and frame
// sessions over scripted workers whose compile answers a test may script.

#include <memory>
#include <mutex>
#include <vector>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "preview/metal_preview_state.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_worker.hpp"

namespace tavik::commands::metal_preview::program::testing {

namespace session = mlt_engine::session;

// The frame session's lanes in the order the manager takes them.
enum FrameLane { kEffects = 0, kBypass = 1, kMotion = 2, kEffectsPlayback = 3, kBypassPlayback = 4 };

struct ScrubCoreWindow {
    // Kept until the program ends: detached store tasks and the coalesced
    // cache-status emitter may still hold the application handle after a
    // test returns.
    static ScrubCoreWindow& make(test::ScriptedWorkerScript script = {}, bool with_sessions = true) {
        static std::mutex mutex;
        static std::vector<std::unique_ptr<ScrubCoreWindow>> kept;
        std::lock_guard lock(mutex);
        kept.push_back(std::make_unique<ScrubCoreWindow>(std::move(script), with_sessions));
        return *kept.back();
    }

    explicit ScrubCoreWindow(test::ScriptedWorkerScript script = {}, bool with_sessions = true) {
        types::ProjectState project;
        project.sequences.push_back(test::one_clip_sequence({.width = 64, .height = 36}));
        auto cache = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", scratch.path() / "frames-v3", 64ULL << 20, 64ULL << 20);
        state = std::make_shared<state::app::AppState>(std::move(project), 10, std::move(cache));
        state::manage_project_sessions(app.managed(), std::make_shared<state::ProjectSessions>(state));
        preview = std::make_shared<preview::MetalPreviewState>();
        app.managed().manage(preview);
        if (!with_sessions) return;
        program = std::make_unique<test::ScriptedWorker>(script);
        app.managed().manage(std::make_shared<session::MltSessionManager>(*session::MltSessionManager::start_without_audio(
            diagnostics, mlt_engine::MltSessionKind::ProgramPreview, program->entry())));
        std::vector<session::MltSessionManager> lanes;
        for (int i = 0; i < 5; ++i) {
            frames.push_back(std::make_unique<test::ScriptedWorker>(script));
            lanes.push_back(*session::MltSessionManager::start_without_audio(
                diagnostics, mlt_engine::MltSessionKind::FrameEffects, frames.back()->entry()));
        }
        app.managed().manage(std::make_shared<session::MltFrameSessionManager>(
            std::move(lanes[0]), std::move(lanes[1]), std::move(lanes[2]), std::move(lanes[3]), std::move(lanes[4])));
    }

    std::string sequence_id() const { return test::OneClip{}.sequence.to_string(); }

    test::ScratchDir scratch{"scrub-core"};
    ipc::testing::FakeApp app;
    std::shared_ptr<state::app::AppState> state;
    std::shared_ptr<preview::MetalPreviewState> preview;
    mlt_engine::MltDiagnostics diagnostics;
    std::unique_ptr<test::ScriptedWorker> program;
    std::vector<std::unique_ptr<test::ScriptedWorker>> frames;
};

}  // namespace tavik::commands::metal_preview::program::testing
