#pragma once
// The five render sessions of the application: the program graph session,
// the frame session, the source, thumbnail and video card sessions. They are
// started once at start-up, before the window exists, and live as managed
// state until the process ends; the application does not run without any
// of them.

#include <memory>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "state/managed.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::app_render_sessions {

namespace ms = mlt_engine::session;

// The thread bodies the sessions run. A session whose body is empty is not
// started (nor registered).
struct RenderWorkers {
    ms::WorkerEntry graph;
    ms::SourceWorkerEntry source;
    ms::ThumbnailWorkerEntry thumbnail;
    ms::CardWorkerEntry card;
};

// The workers of this build.
RenderWorkers render_workers();

struct RenderSessions {
    std::shared_ptr<ms::MltSessionManager> program;
    std::shared_ptr<ms::MltFrameSessionManager> frames;
    std::shared_ptr<ms::MltSourceSessionManager> source;
    std::shared_ptr<ms::MltThumbnailSessionManager> thumbnails;
    std::shared_ptr<ms::MltCardFrameSession> cards;
};

// Starts the sessions in that order, each with the runtime and the
// diagnostics registry of the first application state. A session that
// cannot start ends the application with its message ("failed to start
// required MLT graph worker: " and the error, and so on).
RenderSessions start_render_sessions(const mlt::MltRuntime& runtime, const mlt_engine::MltDiagnostics& diagnostics,
                                     const RenderWorkers& workers);

// Registers the started sessions as managed state in the same order; a
// project close finds the graph sessions there to drop their graphs. A type
// registered twice ends the application.
void manage_render_sessions(state::ManagedState& managed, const RenderSessions& sessions);

}  // namespace tavik::app_render_sessions
