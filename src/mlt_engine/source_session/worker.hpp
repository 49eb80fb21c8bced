#pragma once
// The source monitor's worker thread: it serves the source session's
// requests strictly in arrival order, one at a time, and is the only thread
// that touches the open source, its graph and its playback. Nothing is
// dropped as stale; every request gets its answer.
//
//   auto sessions = source_session::start(runtime, diagnostics);   // thread "tavik-mlt-source"
//   sessions->ensure(media); sessions->render_frame_at_seconds(media.file_path, 1.5);

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt_engine::source_session {

struct SourceWorkerOptions {
    // Where presentation-time indexes come from; the process's scheduler
    // when none. Must outlive the worker.
    ProbeScheduler* indexes = nullptr;
};

// The worker loop, until `Shutdown` or the last sender is gone.
void run_source_worker(session::SourceWorkerContext context, const SourceWorkerOptions& options);

// The loop as the session manager starts it.
session::SourceWorkerEntry source_worker(SourceWorkerOptions options = {});

// The source session with its audio output subscription and this worker.
session::SourceResult<session::MltSourceSessionManager> start(const mlt::MltRuntime& runtime,
                                                              MltDiagnostics diagnostics,
                                                              SourceWorkerOptions options = {});

}  // namespace tavik::mlt_engine::source_session
