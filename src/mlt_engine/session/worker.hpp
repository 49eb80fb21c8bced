#pragma once
// What a program graph worker thread is handed when its session starts, and
// two routines the worker loop uses: dropping queued frame requests whose
// callers gave up, and turning a prime request's still-wanted callback into
// the render's stop predicate.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/request.hpp"
#include "tavik-mlt/audio_output/output_coordinator.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt_engine::session {

struct WorkerContext {
    RequestReceiver requests;
    // The runtime holding the audio output subscription's hold flag.
    std::optional<mlt::MltRuntime> runtime;
    std::shared_ptr<std::atomic<std::uint64_t>> generation;
    MltDiagnostics diagnostics;
    MltSessionKind kind = MltSessionKind::ProgramPreview;
    // The subscription's clock reports; none without a subscription.
    std::optional<mlt::OutputEvents> output_events;
};

// The loop the worker thread runs until it takes the shutdown request.
using WorkerEntry = std::function<void(WorkerContext)>;

// Answers a queued render frame or render at seconds request `Cancelled`;
// other kinds are left alone. An answer nobody waits for any more is ignored.
void answer_cancelled(Request& request);

// Moves every waiting request into the backlog, then drops (answering
// `Cancelled`) the frame renders whose cancel flag is raised; the rest keep
// their order. Answers how many were dropped.
std::size_t next_live_request(RequestReceiver& requests, std::deque<Request>& backlog);

// The prime render's stop predicate: stop as soon as the frame is no longer
// wanted.
std::function<bool()> prime_stop_predicate(StillWanted still_wanted);

}  // namespace tavik::mlt_engine::session
