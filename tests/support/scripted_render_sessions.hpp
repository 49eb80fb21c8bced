#pragma once
// A program graph session and a frame session over scripted workers,
// registered as managed state as the application registers them at
// start-up. The workers stay reachable, so a test can see what each served
// or make one die.

#include <memory>
#include <vector>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "state/managed.hpp"
#include "support/scripted_worker.hpp"

namespace tavik::test {

struct ScriptedRenderSessions {
    mlt_engine::MltDiagnostics diagnostics;
    ScriptedWorker program;
    std::vector<std::unique_ptr<ScriptedWorker>> frame_workers;

    // Registers both sessions in `managed`.
    explicit ScriptedRenderSessions(state::ManagedState& managed) {
        using mlt_engine::MltSessionKind;
        auto started = session::MltSessionManager::start_without_audio(diagnostics, MltSessionKind::ProgramPreview,
                                                                       program.entry());
        managed.manage(std::make_shared<session::MltSessionManager>(std::move(*started)));
        std::vector<session::MltSessionManager> lanes;
        for (int i = 0; i < 5; ++i) {
            frame_workers.push_back(std::make_unique<ScriptedWorker>());
            lanes.push_back(*session::MltSessionManager::start_without_audio(
                diagnostics, MltSessionKind::FrameEffects, frame_workers.back()->entry()));
        }
        managed.manage(std::make_shared<session::MltFrameSessionManager>(
            std::move(lanes[0]), std::move(lanes[1]), std::move(lanes[2]), std::move(lanes[3]), std::move(lanes[4])));
    }
};

}  // namespace tavik::test
