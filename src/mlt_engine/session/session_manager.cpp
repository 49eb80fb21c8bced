#include "mlt_engine/session/session_manager.hpp"

#include <utility>

#include "mlt_engine/output_observer.hpp"
#include "utils/named_thread.hpp"
#include "mlt_engine/session/round_trip.hpp"

namespace tavik::mlt_engine::session {


void finish_session_observation(MltOperationObservation& observation, const MltSessionError* error) {
    if (error == nullptr) {
        observation.record(MltOperationOutcome::ok());
    } else if (error->is_cancellation()) {
        observation.record(MltOperationOutcome::cancelled());
    } else {
        observation.record(
            MltOperationOutcome::error(error->code(), error->message(), error->retryable(), error->fatal()));
    }
}

MltSessionManager::MltSessionManager(RequestSender requests, std::optional<mlt::OutputSubscription> subscription,
                                     std::shared_ptr<std::atomic<std::uint64_t>> generation,
                                     MltDiagnostics diagnostics, std::thread worker, MltSessionKind kind)
    : requests_(std::move(requests)),
      subscription_(std::move(subscription)),
      generation_(std::move(generation)),
      diagnostics_(std::move(diagnostics)),
      worker_(std::move(worker)),
      kind_(kind) {}

MltSessionManager::MltSessionManager(MltSessionManager&& other) noexcept
    : requests_(std::move(other.requests_)),
      subscription_(std::move(other.subscription_)),
      generation_(std::move(other.generation_)),
      diagnostics_(other.diagnostics_),
      worker_(std::move(other.worker_)),
      kind_(other.kind_) {
    other.subscription_.reset();
}

MltSessionManager::~MltSessionManager() {
    if (!worker_.joinable()) return;
    requests_.send(request::Shutdown{});
    worker_.join();
}

SessionResult<MltSessionManager> MltSessionManager::start_with_diagnostics(const mlt::MltRuntime& runtime,
                                                                           MltDiagnostics diagnostics,
                                                                           MltSessionKind kind, WorkerEntry worker) {
    return start(runtime, std::move(diagnostics), kind, std::move(worker));
}

SessionResult<MltSessionManager> MltSessionManager::start_without_audio(MltDiagnostics diagnostics,
                                                                        MltSessionKind kind, WorkerEntry worker) {
    return start(std::nullopt, std::move(diagnostics), kind, std::move(worker));
}

SessionResult<MltSessionManager> MltSessionManager::start(std::optional<mlt::MltRuntime> runtime,
                                                          MltDiagnostics diagnostics, MltSessionKind kind,
                                                          WorkerEntry worker) {
    auto [sender, receiver] = mlt::Channel<Request>::make();
    auto generation = std::make_shared<std::atomic<std::uint64_t>>(1);

    std::optional<mlt::OutputSubscription> subscription;
    std::optional<mlt::OutputEvents> events;
    if (runtime) {
        // Coordinator events reach the worker through its own queue.
        auto observer = std::make_shared<WorkerOutputObserver>(
            OutputChangeForwarder([sender](OutputChangeRequest change) {
                return sender.send(request::AudioOutputEvent{std::move(change)});
            }));
        auto subscribed = runtime->subscribe_output(observer);
        if (!subscribed) return std::unexpected(MltSessionError(std::move(subscribed.error())));
        events = subscribed->events();
        runtime = runtime->with_output_hold(subscribed->hold());
        subscription.emplace(std::move(*subscribed));
    }

    auto observation = diagnostics.begin_operation(kind, "startWorker", false);
    WorkerContext context{std::move(receiver), std::move(runtime), generation, diagnostics, kind, std::move(events)};
    auto context_box = std::make_shared<WorkerContext>(std::move(context));
    auto thread = spawn_named_thread(kGraphWorkerThread, [context_box, worker = std::move(worker)]() mutable {
        worker(std::move(*context_box));
    });
    if (!thread) {
        MltSessionError error(session_error::WorkerStart{thread.error()});
        finish_session_observation(observation, &error);
        return std::unexpected(std::move(error));
    }
    observation.record(MltOperationOutcome::ok());
    return MltSessionManager(std::move(sender), std::move(subscription), std::move(generation), std::move(diagnostics),
                             std::move(*thread), kind);
}

template <typename T, typename Make>
SessionResult<T> MltSessionManager::exchange(Make make) const {
    auto answer = send_and_wait<SessionResult<T>>(requests_, make, std::nullopt);
    if (!answer) return std::unexpected(MltSessionError::worker_stopped());
    return std::move(*answer);
}

template <typename T, typename Make>
SessionResult<T> MltSessionManager::observed(const char* label, bool frame, const FrameRequestIdentity* traced,
                                             Make make) const {
    auto observation = diagnostics_.begin_operation(kind_, label, frame);
    FrameTraceSlot trace;
    if (traced != nullptr) trace = observation.trace_frame(*traced);
    auto result = exchange<T>([&](Reply<T> reply) { return make(std::move(reply), std::move(trace)); });
    if (!result && result.error().template is<session_error::WorkerStopped>()) diagnostics_.worker_stopped(kind_);
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

SessionResult<mlt::timeline::BgraFrame> MltSessionManager::cpu_frame(SessionResult<preview::RenderedFrame> frame) const {
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (auto* cpu = std::get_if<mlt::timeline::BgraFrame>(&*frame)) return std::move(*cpu);
    return std::unexpected(gpu_frame_for_cpu_request());
}

SessionResult<MltGraphStatus> MltSessionManager::compile_request(MltSessionCompileRequest request) const {
    auto boxed = std::make_unique<MltSessionCompileRequest>(std::move(request));
    return observed<MltGraphStatus>("compile", false, nullptr, [&](Reply<MltGraphStatus> reply, FrameTraceSlot) {
        return request::Compile{std::move(boxed), std::move(reply)};
    });
}

SessionResult<std::optional<MltGraphStatus>> MltSessionManager::status(const utils::Uuid& sequence_id) const {
    auto observation = diagnostics_.begin_operation(kind_, "status", false);
    auto answer = send_and_wait<std::optional<MltGraphStatus>>(
        requests_, [&](auto reply) { return request::Status{sequence_id, std::move(reply)}; }, std::nullopt);
    SessionResult<std::optional<MltGraphStatus>> result =
        answer ? SessionResult<std::optional<MltGraphStatus>>(std::move(*answer))
               : std::unexpected(MltSessionError::worker_stopped());
    if (!result) diagnostics_.worker_stopped(kind_);
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

SessionResult<void> MltSessionManager::invalidate(const utils::Uuid& sequence_id) const {
    auto observation = diagnostics_.begin_operation(kind_, "invalidate", false);
    SessionResult<void> result;
    if (!requests_.send(request::Invalidate{sequence_id})) {
        result = std::unexpected(MltSessionError::worker_stopped());
        diagnostics_.worker_stopped(kind_);
    }
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

SessionResult<void> MltSessionManager::invalidate_all() const {
    // Raised before the request is queued: a compile built from here on
    // carries the new value, one built before is refused by the worker.
    generation_->fetch_add(1, std::memory_order_seq_cst);
    auto observation = diagnostics_.begin_operation(kind_, "invalidateAll", false);
    auto answer = send_and_wait<Acknowledged>(
        requests_, [](auto reply) { return request::InvalidateAll{std::move(reply)}; }, std::nullopt);
    SessionResult<void> result;
    if (!answer) {
        result = std::unexpected(MltSessionError::worker_stopped());
        diagnostics_.worker_stopped(kind_);
    }
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

SessionResult<preview::RenderedFrame> MltSessionManager::render_frame_request(
    const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t frame, const GraphOptions& options,
    FrameTarget target, CancelFlag cancel, const char* label) const {
    const FrameRequestIdentity identity{sequence_id, revision, frame};
    return observed<preview::RenderedFrame>(
        label, true, &identity, [&](Reply<preview::RenderedFrame> reply, FrameTraceSlot trace) {
            return request::RenderFrame{GraphRef{sequence_id, revision, options}, frame, std::move(target),
                                        std::move(cancel), std::move(trace), std::move(reply)};
        });
}

SessionResult<mlt::timeline::BgraFrame> MltSessionManager::render_frame_with_options(const utils::Uuid& sequence_id,
                                                                                     std::uint64_t revision,
                                                                                     std::uint32_t frame,
                                                                                     const GraphOptions& options) const {
    auto observation = diagnostics_.begin_operation(kind_, "renderFrame", true);
    auto trace = observation.trace_frame(FrameRequestIdentity{sequence_id, revision, frame});
    auto result = cpu_frame(exchange<preview::RenderedFrame>([&](Reply<preview::RenderedFrame> reply) {
        return request::RenderFrame{GraphRef{sequence_id, revision, options}, frame, CpuTarget{}, nullptr,
                                    std::move(trace), std::move(reply)};
    }));
    if (!result && result.error().is<session_error::WorkerStopped>()) diagnostics_.worker_stopped(kind_);
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

SessionResult<mlt::timeline::BgraFrame> MltSessionManager::render_preview_frame_with_options_cancellable(
    const utils::Uuid& sequence_id, std::uint64_t revision, std::uint32_t frame, std::uint32_t width,
    std::uint32_t height, const GraphOptions& options, CancelFlag cancel) const {
    auto observation = diagnostics_.begin_operation(kind_, "renderPreviewFrame", true);
    auto trace = observation.trace_frame(FrameRequestIdentity{sequence_id, revision, frame});
    auto result = cpu_frame(exchange<preview::RenderedFrame>([&](Reply<preview::RenderedFrame> reply) {
        return request::RenderFrame{GraphRef{sequence_id, revision, options}, frame,
                                    CpuTarget{FrameSize{width, height}}, std::move(cancel), std::move(trace),
                                    std::move(reply)};
    }));
    if (!result && result.error().is<session_error::WorkerStopped>()) diagnostics_.worker_stopped(kind_);
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

SessionResult<void> MltSessionManager::prime_frame_with_options(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                                std::uint32_t frame, std::uint32_t window_first,
                                                                std::uint32_t window_last, FrameSize size,
                                                                const GraphOptions& options,
                                                                StillWanted still_wanted) const {
    return exchange<void>([&](Reply<void> reply) {
        return request::PrimeFrame{GraphRef{sequence_id, revision, options}, frame, window_first, window_last, size,
                                   std::move(still_wanted), std::move(reply)};
    });
}

SessionResult<void> MltSessionManager::warm_frame(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                  std::uint32_t frame, std::optional<FrameSize> size,
                                                  const GraphOptions& options) const {
    return observed<void>("warmFrame", true, nullptr, [&](Reply<void> reply, FrameTraceSlot) {
        return request::WarmFrame{GraphRef{sequence_id, revision, options}, frame, size, std::move(reply)};
    });
}

SessionResult<mlt::timeline::BgraFrame> MltSessionManager::render_frame_at_seconds_at_size(
    const utils::Uuid& sequence_id, std::uint64_t revision, std::optional<FrameSize> size, CancelFlag cancel,
    const GraphOptions& options, double seconds) const {
    auto observation = diagnostics_.begin_operation(kind_, "renderFrameAtSeconds", true);
    auto answer = exchange<FrameAtSeconds>([&](Reply<FrameAtSeconds> reply) {
        return request::RenderAtSeconds{
            SecondsRequest{sequence_id, revision, std::nullopt, size, options, std::move(cancel), seconds, std::nullopt},
            std::move(reply)};
    });
    SessionResult<mlt::timeline::BgraFrame> result = std::unexpected(MltSessionError::worker_stopped());
    if (!answer) {
        result = std::unexpected(std::move(answer.error()));
    } else if (answer->frame) {
        result = cpu_frame(std::move(*answer->frame));
    } else {
        // Only a request with the skip flag may come back without a frame.
        result = std::unexpected(MltSessionError(mlt::MltError(
            mlt::mlt_error_kind::InvalidVideoFrame{"a render at seconds answered without a frame"})));
    }
    if (!result && result.error().is<session_error::WorkerStopped>()) diagnostics_.worker_stopped(kind_);
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

SessionResult<preview::RenderedFrame> MltSessionManager::render_gpu_frame_at_seconds_cancellable(
    const utils::Uuid& sequence_id, std::uint64_t revision, preview::GpuPresentTarget target, CancelFlag cancel,
    const GraphOptions& options, double seconds) const {
    auto observation = diagnostics_.begin_operation(kind_, "renderFrameAtSeconds", true);
    auto answer = exchange<FrameAtSeconds>([&](Reply<FrameAtSeconds> reply) {
        return request::RenderAtSeconds{SecondsRequest{sequence_id, revision, std::nullopt, std::nullopt, options,
                                                       std::move(cancel), seconds, std::move(target)},
                                        std::move(reply)};
    });
    SessionResult<preview::RenderedFrame> result = std::unexpected(MltSessionError::worker_stopped());
    if (!answer) {
        result = std::unexpected(std::move(answer.error()));
    } else if (answer->frame) {
        result = std::move(*answer->frame);
    } else {
        result = std::unexpected(MltSessionError(mlt::MltError(
            mlt::mlt_error_kind::InvalidVideoFrame{"a render at seconds answered without a frame"})));
    }
    if (!result && result.error().is<session_error::WorkerStopped>()) diagnostics_.worker_stopped(kind_);
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

SessionResult<SpatialCut> MltSessionManager::cut_spatial_sources(const utils::Uuid& sequence_id,
                                                                 std::uint64_t revision, const GraphOptions& options,
                                                                 std::uint32_t frame, SpatialCutRequest request) const {
    return observed<SpatialCut>("cutSpatialSources", true, nullptr, [&](Reply<SpatialCut> reply, FrameTraceSlot) {
        return request::CutSpatialSources{std::move(request), GraphRef{sequence_id, revision, options}, frame,
                                          std::move(reply)};
    });
}

SessionResult<bool> MltSessionManager::prepare_audio_with_options(const utils::Uuid& sequence_id,
                                                                  std::uint64_t revision, const GraphOptions& options,
                                                                  const AudioPlaybackParameters& parameters,
                                                                  double seconds) const {
    return observed<bool>("prepareAudio", false, nullptr, [&](Reply<bool> reply, FrameTraceSlot) {
        return request::PrepareAudio{GraphRef{sequence_id, revision, options}, seconds, parameters, std::move(reply)};
    });
}

SessionResult<void> MltSessionManager::begin_audio_replacement(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                               std::uint64_t transaction_id,
                                                               const GraphOptions& options,
                                                               const AudioPlaybackParameters& parameters,
                                                               double seconds) const {
    return observed<void>("stageAudioReplacement", false, nullptr, [&](Reply<void> reply, FrameTraceSlot) {
        return request::StageAudioReplacement{GraphRef{sequence_id, revision, options}, transaction_id, seconds,
                                              parameters, std::move(reply)};
    });
}

SessionResult<void> MltSessionManager::activate_audio_replacement(const utils::Uuid& sequence_id,
                                                                  std::uint64_t revision, std::uint64_t transaction_id,
                                                                  const GraphOptions& options) const {
    return observed<void>("activateAudioReplacement", false, nullptr, [&](Reply<void> reply, FrameTraceSlot) {
        return request::ActivateAudioReplacement{GraphRef{sequence_id, revision, options}, transaction_id,
                                                 std::move(reply)};
    });
}

SessionResult<void> MltSessionManager::finish_audio_replacement(const utils::Uuid& sequence_id,
                                                                std::uint64_t revision, std::uint64_t transaction_id,
                                                                const GraphOptions& options, bool commit) const {
    return observed<void>("finishAudioReplacement", false, nullptr, [&](Reply<void> reply, FrameTraceSlot) {
        return request::FinishAudioReplacement{GraphRef{sequence_id, revision, options}, transaction_id, commit,
                                               std::move(reply)};
    });
}

SessionResult<bool> MltSessionManager::pause_audio_with_options(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                                const GraphOptions& options) const {
    return observed<bool>("pauseAudio", false, nullptr, [&](Reply<bool> reply, FrameTraceSlot) {
        return request::PauseAudio{GraphRef{sequence_id, revision, options}, std::move(reply)};
    });
}

SessionResult<bool> MltSessionManager::resume_audio_with_options(const utils::Uuid& sequence_id,
                                                                 std::uint64_t revision, std::uint32_t frame,
                                                                 const GraphOptions& options) const {
    return observed<bool>("resumeAudio", false, nullptr, [&](Reply<bool> reply, FrameTraceSlot) {
        return request::ResumeAudio{GraphRef{sequence_id, revision, options}, frame, std::move(reply)};
    });
}

SessionResult<bool> MltSessionManager::stop_audio_checked(const utils::Uuid& sequence_id, std::uint64_t revision,
                                                          const GraphOptions& options,
                                                          std::optional<AudioStopGuard> guard) const {
    return observed<bool>("stopAudio", false, nullptr, [&](Reply<bool> reply, FrameTraceSlot) {
        return request::StopAudio{GraphRef{sequence_id, revision, options}, guard, std::move(reply)};
    });
}

SessionResult<std::optional<MltAudioStatus>> MltSessionManager::audio_status_with_options_within(
    const utils::Uuid& sequence_id, std::uint64_t revision, const GraphOptions& options,
    std::chrono::nanoseconds limit) const {
    using Status = std::optional<MltAudioStatus>;
    auto observation = diagnostics_.begin_operation(kind_, "audioStatus", false);
    bool timed_out = false;
    // A late answer lands in a channel nobody reads and is dropped with it.
    auto answer = send_and_wait<SessionResult<Status>>(
        requests_,
        [&](Reply<Status> reply) {
            return request::AudioStatus{GraphRef{sequence_id, revision, options}, std::move(reply)};
        },
        limit, &timed_out);
    SessionResult<Status> result = std::unexpected(MltSessionError::worker_stopped());
    if (answer) {
        result = std::move(*answer);
    } else if (timed_out) {
        result = std::unexpected(MltSessionError::busy());
    }
    if (!result && result.error().is<session_error::WorkerStopped>()) diagnostics_.worker_stopped(kind_);
    finish_session_observation(observation, result ? nullptr : &result.error());
    return result;
}

void MltSessionManager::observe_audio_clock_stall(const GraphRef& graph, std::uint64_t transaction_id,
                                                  mlt::Position position,
                                                  std::chrono::steady_clock::time_point seen_at) const {
    requests_.send(request::AudioClockStall{position, seen_at, graph, transaction_id});
}

}  // namespace tavik::mlt_engine::session
