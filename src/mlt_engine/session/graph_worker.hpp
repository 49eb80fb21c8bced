#pragma once
// The program graph worker: the thread behind one `MltSessionManager` that
// alone owns the MLT graphs of its sequences. It serves one request at a
// time in queue order, except that frame renders whose caller gave up are
// answered `Cancelled` unrendered, and of several interactive renders of one
// sequence only the newest is rendered. A graph is compiled only by a
// compile request; it is reused when revision and options match, brought up
// to a newer revision in place where the change allows it, and otherwise
// built afresh.
//
//   auto manager = MltSessionManager::start_with_diagnostics(runtime, diagnostics,
//                                                            MltSessionKind::ProgramPreview, graph_worker_entry());

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

#include "mlt_engine/session/cached_graph.hpp"
#include "mlt_engine/session/request.hpp"
#include "mlt_engine/session/worker.hpp"
#include "tavik-mlt/render_qos.hpp"

namespace tavik::mlt_engine::session {

// The program audio of a worker's graphs, driven from the worker's thread.
class GraphAudio {
public:
    virtual ~GraphAudio() = default;
    // Serves and answers an audio request (prepare, replacement, status,
    // pause, resume, stop, clock stall, output change); false for any other
    // kind, which is left untouched.
    virtual bool serve(CachedGraphs& graphs, Request& request) = 0;
    // A replacement transaction is under way on the graph: it may not be
    // rebuilt under it.
    virtual bool replacement_pending(const CachedGraph& cached) const = 0;
    // Run after every served request (the clock-stall watch).
    virtual void after_request(CachedGraphs& graphs) = 0;
    // How many graphs are playing audio, for the diagnostics.
    virtual std::size_t playing(const CachedGraphs& graphs) const = 0;
};

// The audio every graph worker plays through. This is the one place where
// program audio joins the worker.
std::unique_ptr<GraphAudio> make_graph_audio(const std::optional<mlt::MltRuntime>& runtime,
                                             const std::optional<mlt::OutputEvents>& events);

// What an audio request answers while a worker has no program audio.
MltSessionError program_audio_unavailable();

class GraphWorker {
public:
    // Takes the thread's scheduling class for the kind and reports the
    // worker started.
    GraphWorker(WorkerContext context, std::unique_ptr<GraphAudio> audio);
    GraphWorker(const GraphWorker&) = delete;
    GraphWorker& operator=(const GraphWorker&) = delete;
    // Reports the worker stopped and releases everything in its order:
    // unanswered requests, positions, graphs with their audio, the
    // scheduling class, then the queue.
    ~GraphWorker();

    // Serves requests until the shutdown request or until every sender is gone.
    void run();

private:
    // Serves one request taken off the queue; false for the shutdown request.
    bool serve(Request request);
    // Each answers whether the worker's after-request steps run.
    bool serve_compile(request::Compile& compile);
    bool serve_prime(request::PrimeFrame& prime);
    bool serve_warm(request::WarmFrame& warm);
    bool serve_render(request::RenderFrame& render);
    bool serve_at_seconds(request::RenderAtSeconds& render);
    bool serve_cut(request::CutSpatialSources& cut);
    void forget(const utils::Uuid& sequence_id);
    void report_sessions() const;
    void record_stage_sample(double ms);
    // The interactive render is superseded by a newer one of its sequence.
    bool superseded(const request::RenderAtSeconds& render);
    // With no request waiting: a spare frame buffer of `bytes` for the
    // sequence's graph (spare_frame_buffer.hpp).
    void keep_spare_when_idle(const utils::Uuid& sequence_id, std::size_t bytes);
    bool cancelled(const request::Compile& compile) const;

    WorkerContext context_;
    std::unique_ptr<GraphAudio> audio_;
    std::optional<mlt::RenderQosGuard> qos_;
    CachedGraphs graphs_;
    std::unordered_map<utils::Uuid, std::uint32_t> positions_;
    std::deque<Request> pending_;
    bool stage_diag_ = false;
    std::uint32_t stage_count_ = 0;
    double stage_sum_ms_ = 0.0;
    double stage_max_ms_ = 0.0;
};

// The thread body handed to `MltSessionManager::start_with_diagnostics`.
void graph_worker_loop(WorkerContext context);
inline WorkerEntry graph_worker_entry() { return &graph_worker_loop; }

// With TAVIK_MLT_DUMP_DIR set (read on every call): writes the graph as MLT
// XML to "<kind>-<sequence id>-<revision>.mlt" in that folder. A failure is
// logged and changes nothing.
void dump_compiled_graph(const mlt::timeline::CompiledTimeline& graph, MltSessionKind kind,
                         const utils::Uuid& sequence_id, std::uint64_t revision);

// The kinds that render for a user waiting on them.
bool interactive_kind(MltSessionKind kind);

// Answers `Cancelled` at once when the flag is raised; otherwise lets the
// render finish and drops its frame for `Cancelled` when the flag was raised
// meanwhile. `render` answers a std::expected with MltSessionError.
template <typename Render>
auto finish_image_before_cancelling(const CancelFlag& cancel, Render render) -> decltype(render()) {
    using Answer = decltype(render());
    if (cancel_raised(cancel)) return Answer(std::unexpected(MltSessionError::cancelled()));
    Answer answer = render();
    if (cancel_raised(cancel)) return Answer(std::unexpected(MltSessionError::cancelled()));
    return answer;
}

}  // namespace tavik::mlt_engine::session
