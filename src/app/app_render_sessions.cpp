#include "app_render_sessions.hpp"

#include <string>
#include <utility>

#include "mlt_engine/card_frames.hpp"
#include "mlt_engine/session/graph_worker.hpp"
#include "mlt_engine/source_session/worker.hpp"
#include "mlt_engine/thumbnail_session.hpp"
#include "base/panic.hpp"
#include "utils/log.hpp"

namespace tavik::app_render_sessions {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::app_render_sessions";

template <typename T, typename E>
std::shared_ptr<T> started_or_fatal(std::expected<T, E> started, std::string_view what) {
    if (!started) panic(std::string(what) + started.error().message());
    return std::make_shared<T>(std::move(*started));
}

template <typename T>
void manage_once(state::ManagedState& managed, std::shared_ptr<T> value, std::string_view name) {
    if (!value) return;
    if (!managed.manage<T>(std::move(value))) panic(std::string(name) + " is already managed");
}

void not_started(std::string_view session) {
    log::warn(kLogTarget, "render session has no worker in this build", {{"session", std::string(session)}});
}

}  // namespace

RenderWorkers render_workers() {
    RenderWorkers workers;
    workers.graph = ms::graph_worker_entry();
    workers.source = mlt_engine::source_session::source_worker();
    workers.thumbnail = mlt_engine::thumbnail_worker();
    workers.card = mlt_engine::card_frame_worker();
    return workers;
}

RenderSessions start_render_sessions(const mlt::MltRuntime& runtime, const mlt_engine::MltDiagnostics& diagnostics,
                                     const RenderWorkers& workers) {
    RenderSessions sessions;
    if (!workers.graph) {
        panic("failed to start required MLT graph worker: no graph worker");
    }
    sessions.program = started_or_fatal(
        ms::MltSessionManager::start_with_diagnostics(runtime, diagnostics, mlt_engine::MltSessionKind::ProgramPreview,
                                                      workers.graph),
        "failed to start required MLT graph worker: ");
    sessions.frames = started_or_fatal(ms::MltFrameSessionManager::start_with_diagnostics(runtime, diagnostics,
                                                                                           workers.graph),
                                       "failed to start required MLT frame worker: ");
    if (workers.source) {
        sessions.source =
            started_or_fatal(ms::MltSourceSessionManager::start_with_diagnostics(runtime, diagnostics, workers.source),
                             "failed to start required MLT source worker: ");
    } else {
        not_started("source");
    }
    if (workers.thumbnail) {
        sessions.thumbnails = started_or_fatal(
            ms::MltThumbnailSessionManager::start_with_diagnostics(runtime, diagnostics, workers.thumbnail),
            "failed to start required MLT thumbnail worker: ");
    } else {
        not_started("thumbnail");
    }
    if (workers.card) {
        sessions.cards =
            started_or_fatal(ms::MltCardFrameSession::start_with_diagnostics(runtime, diagnostics, workers.card),
                             "failed to start required MLT video card worker: ");
    } else {
        not_started("video card");
    }
    return sessions;
}

void manage_render_sessions(state::ManagedState& managed, const RenderSessions& sessions) {
    manage_once(managed, sessions.program, "MltSessionManager");
    manage_once(managed, sessions.frames, "MltFrameSessionManager");
    manage_once(managed, sessions.source, "MltSourceSessionManager");
    manage_once(managed, sessions.thumbnails, "MltThumbnailSessionManager");
    manage_once(managed, sessions.cards, "MltCardFrameSession");
}

}  // namespace tavik::app_render_sessions
