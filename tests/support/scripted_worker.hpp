#pragma once
// A program graph worker whose answers a test decides. It serves the same
// request records as the real worker, one request at a time in queue order,
// answering each exactly once, so the session front ends can be checked
// against it: who gets which reply, what happens when the worker is busy,
// gone, or answers with an error.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mlt_engine/session/request.hpp"
#include "mlt_engine/session/worker.hpp"

namespace tavik::test {

namespace session = mlt_engine::session;

struct ScriptedWorkerScript {
    // After the generation and cancel checks; default: a fresh graph status.
    std::function<session::SessionResult<session::MltGraphStatus>(const session::MltSessionCompileRequest&)> compile;
    // Default: a 2x2 CPU frame numbered with the request's frame (or a
    // GPU-resident frame for a present target).
    std::function<session::SessionResult<preview::RenderedFrame>(const session::request::RenderFrame&)> render;
    // Default: an empty cut.
    std::function<session::SessionResult<session::SpatialCut>(const session::request::CutSpatialSources&)> cut;
};

class ScriptedWorker {
public:
    explicit ScriptedWorker(ScriptedWorkerScript script = {});

    // The loop to start a session with; the worker's state stays shared
    // with this object.
    session::WorkerEntry entry() const;

    // While held, the worker waits before serving its next request.
    void hold();
    void release();
    // Blocks until the worker is waiting at the hold with a request taken.
    void wait_until_held() const;
    // The worker ends at its next request without answering it, as a worker
    // that died would: the request and its reply sender are dropped.
    void die_at_next_request();
    // Blocks until the loop has returned.
    void wait_until_ended() const;

    // The kinds served so far ("compile", "renderFrame", … "invalidateAll").
    std::vector<std::string> served() const;
    // The session's generation when the worker took each invalidate-all.
    std::vector<std::uint64_t> generations_at_invalidate_all() const;
    std::vector<utils::Uuid> invalidated() const;
    // The thread name the worker ran under.
    std::string thread_name() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
