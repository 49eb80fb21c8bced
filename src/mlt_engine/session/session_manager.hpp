#pragma once
// The handle through which the application talks to one program graph
// worker. MLT objects never leave the worker's thread: every operation packs
// one request, queues it, waits on its own reply channel without a time
// limit (except the audio status query), records the outcome in the MLT
// diagnostics and returns the answer. Any number of threads may call one
// manager at once; the worker serves their requests in queue order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/request.hpp"
#include "mlt_engine/session/worker.hpp"
#include "tavik-mlt/audio_output/output_coordinator.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt_engine::session {

// All six program graph sessions share this thread name; their kind tells
// them apart in the diagnostics.
inline constexpr std::string_view kGraphWorkerThread = "tavik-mlt-graphs";

class MltSessionManager {
public:
    // Subscribes the worker to the audio output coordinator (its events
    // arrive as audio output event requests), then starts `worker` on its
    // thread. The worker loop is handed in by whoever owns it.
    static SessionResult<MltSessionManager> start_with_diagnostics(const mlt::MltRuntime& runtime,
                                                                   MltDiagnostics diagnostics, MltSessionKind kind,
                                                                   WorkerEntry worker);
    // The same without an audio output subscription: for workers that play
    // no audio (and scripted workers in tests).
    static SessionResult<MltSessionManager> start_without_audio(MltDiagnostics diagnostics, MltSessionKind kind,
                                                                WorkerEntry worker);

    MltSessionManager(MltSessionManager&&) noexcept;
    MltSessionManager& operator=(MltSessionManager&&) = delete;
    MltSessionManager(const MltSessionManager&) = delete;
    // Sends the shutdown request and joins the worker.
    ~MltSessionManager();

    SessionResult<MltGraphStatus> compile_request(MltSessionCompileRequest request) const;
    SessionResult<std::optional<MltGraphStatus>> status(const utils::Uuid& sequence_id) const;
    // Returns once queued; the worker drops the graph when it gets there.
    SessionResult<void> invalidate(const utils::Uuid& sequence_id) const;
    // Raises the generation first, so no compile prepared before this call
    // installs a graph after it; waits for the worker's acknowledgement.
    SessionResult<void> invalidate_all() const;

    SessionResult<mlt::timeline::BgraFrame> render_frame_with_options(const utils::Uuid& sequence_id,
                                                                      std::uint64_t revision, std::uint32_t frame,
                                                                      const GraphOptions& options) const;
    SessionResult<mlt::timeline::BgraFrame> render_preview_frame_with_options_cancellable(
        const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t frame, std::uint32_t width,
        std::uint32_t height, const GraphOptions& options, CancelFlag cancel) const;
    // One render frame request as given, with its label; the frame comes
    // back as the worker rendered it.
    SessionResult<preview::RenderedFrame> render_frame_request(const utils::Uuid& sequence_id,
                                                               std::uint64_t revision, std::uint32_t frame,
                                                               const GraphOptions& options, FrameTarget target,
                                                               CancelFlag cancel, const char* label) const;
    // Not recorded in the diagnostics.
    SessionResult<void> prime_frame_with_options(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                 std::uint32_t frame, std::uint32_t window_first,
                                                 std::uint32_t window_last, FrameSize size,
                                                 const GraphOptions& options, StillWanted still_wanted) const;
    SessionResult<void> warm_frame(const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t frame,
                                   std::optional<FrameSize> size, const GraphOptions& options) const;
    SessionResult<mlt::timeline::BgraFrame> render_frame_at_seconds_at_size(
        const utils::Uuid& sequence_id, std::uint64_t revision, std::optional<FrameSize> size, CancelFlag cancel,
        const GraphOptions& options, double seconds) const;
    SessionResult<preview::RenderedFrame> render_gpu_frame_at_seconds_cancellable(
        const utils::Uuid& sequence_id, std::uint64_t revision, preview::GpuPresentTarget target,
        CancelFlag cancel, const GraphOptions& options, double seconds) const;
    SessionResult<SpatialCut> cut_spatial_sources(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                  const GraphOptions& options, std::uint32_t frame,
                                                  SpatialCutRequest request) const;

    SessionResult<bool> prepare_audio_with_options(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                   const GraphOptions& options,
                                                   const AudioPlaybackParameters& parameters, double seconds) const;
    SessionResult<void> begin_audio_replacement(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                std::uint64_t transaction_id, const GraphOptions& options,
                                                const AudioPlaybackParameters& parameters, double seconds) const;
    SessionResult<void> activate_audio_replacement(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                   std::uint64_t transaction_id, const GraphOptions& options) const;
    SessionResult<void> finish_audio_replacement(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                 std::uint64_t transaction_id, const GraphOptions& options,
                                                 bool commit) const;
    SessionResult<bool> pause_audio_with_options(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                 const GraphOptions& options) const;
    SessionResult<bool> resume_audio_with_options(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                  std::uint32_t frame, const GraphOptions& options) const;
    SessionResult<bool> stop_audio_checked(const utils::Uuid& sequence_id, std::uint64_t revision,
                                           const GraphOptions& options, std::optional<AudioStopGuard> guard) const;
    // The one operation with a time limit: `Busy` when it passes; the late
    // answer is discarded with its channel.
    SessionResult<std::optional<MltAudioStatus>> audio_status_with_options_within(
        const utils::Uuid& sequence_id, std::uint64_t revision, const GraphOptions& options,
        std::chrono::nanoseconds limit) const;
    // Reported to the worker; no answer. The observation acts only on that
    // graph while `transaction_id` is its committed audio transaction.
    void observe_audio_clock_stall(const GraphRef& graph, std::uint64_t transaction_id, mlt::Position position,
                                   std::chrono::steady_clock::time_point seen_at) const;

    // Refuses compiles prepared under the current generation without
    // dropping the graphs already compiled.
    void advance_generation() const { generation_->fetch_add(1, std::memory_order_seq_cst); }
    // The generation compile callers read into their requests.
    std::uint64_t generation() const { return generation_->load(std::memory_order_acquire); }
    MltSessionKind kind() const { return kind_; }
    const MltDiagnostics& diagnostics() const { return diagnostics_; }

private:
    MltSessionManager(RequestSender requests, std::optional<mlt::OutputSubscription> subscription,
                      std::shared_ptr<std::atomic<std::uint64_t>> generation, MltDiagnostics diagnostics,
                      std::thread worker, MltSessionKind kind);
    static SessionResult<MltSessionManager> start(std::optional<mlt::MltRuntime> runtime, MltDiagnostics diagnostics,
                                                  MltSessionKind kind, WorkerEntry worker);

    // Queues one request made around a fresh reply sender and waits for the
    // answer; WorkerStopped when the queue or the channel is closed.
    template <typename T, typename Make>
    SessionResult<T> exchange(Make make) const;
    // The same inside a diagnostics operation; frame renders carry a trace.
    template <typename T, typename Make>
    SessionResult<T> observed(const char* label, bool frame, const FrameRequestIdentity* traced, Make make) const;
    SessionResult<mlt::timeline::BgraFrame> cpu_frame(SessionResult<preview::RenderedFrame> frame) const;

    RequestSender requests_;
    std::optional<mlt::OutputSubscription> subscription_;
    std::shared_ptr<std::atomic<std::uint64_t>> generation_;
    MltDiagnostics diagnostics_;
    std::thread worker_;
    MltSessionKind kind_;
};

// Records an operation's outcome: ok; cancelled for `Cancelled` and the
// cancellation kinds of MLT errors; otherwise an error with the code, flags
// and text of the session error. `error` is null on success.
void finish_session_observation(MltOperationObservation& observation, const MltSessionError* error);

}  // namespace tavik::mlt_engine::session
