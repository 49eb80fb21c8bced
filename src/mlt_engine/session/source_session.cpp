#include "mlt_engine/session/source_session.hpp"

#include <utility>

#include "utils/named_thread.hpp"
#include "mlt_engine/session/round_trip.hpp"

namespace tavik::mlt_engine::session {

namespace {

constexpr MltSessionKind kKind = MltSessionKind::SourceMonitor;

MltSourceSessionError stopped() { return MltSourceSessionError(MediaWorker::Source, media_worker_error::WorkerStopped{}); }

}  // namespace

MltSourceSessionManager::MltSourceSessionManager(SourceRequestSender requests,
                                                 std::optional<mlt::OutputSubscription> subscription,
                                                 MltDiagnostics diagnostics, std::thread worker)
    : requests_(std::move(requests)),
      subscription_(std::move(subscription)),
      diagnostics_(std::move(diagnostics)),
      worker_(std::move(worker)) {}

MltSourceSessionManager::MltSourceSessionManager(MltSourceSessionManager&& other) noexcept
    : requests_(std::move(other.requests_)),
      subscription_(std::move(other.subscription_)),
      diagnostics_(other.diagnostics_),
      worker_(std::move(other.worker_)) {
    other.subscription_.reset();
}

MltSourceSessionManager::~MltSourceSessionManager() {
    if (!worker_.joinable()) return;
    requests_.send(source_request::Shutdown{});
    worker_.join();
}

SourceResult<MltSourceSessionManager> MltSourceSessionManager::start_with_diagnostics(const mlt::MltRuntime& runtime,
                                                                                      MltDiagnostics diagnostics,
                                                                                      SourceWorkerEntry worker) {
    return start(runtime, std::move(diagnostics), std::move(worker));
}

SourceResult<MltSourceSessionManager> MltSourceSessionManager::start_without_audio(MltDiagnostics diagnostics,
                                                                                   SourceWorkerEntry worker) {
    return start(std::nullopt, std::move(diagnostics), std::move(worker));
}

SourceResult<MltSourceSessionManager> MltSourceSessionManager::start(std::optional<mlt::MltRuntime> runtime,
                                                                     MltDiagnostics diagnostics,
                                                                     SourceWorkerEntry worker) {
    auto [sender, receiver] = mlt::Channel<SourceRequest>::make();
    std::optional<mlt::OutputSubscription> subscription;
    if (runtime) {
        auto observer = std::make_shared<WorkerOutputObserver>(
            OutputChangeForwarder([sender](OutputChangeRequest change) {
                return sender.send(source_request::AudioOutputEvent{std::move(change)});
            }));
        auto subscribed = runtime->subscribe_output(observer);
        if (!subscribed) {
            return std::unexpected(
                MltSourceSessionError(MediaWorker::Source, media_worker_error::Mlt{std::move(subscribed.error())}));
        }
        runtime = runtime->with_output_hold(subscribed->hold());
        subscription.emplace(std::move(*subscribed));
    }
    auto observation = diagnostics.begin_operation(kKind, "startWorker", false);
    auto context = std::make_shared<SourceWorkerContext>(
        SourceWorkerContext{std::move(receiver), std::move(runtime), diagnostics});
    auto thread = spawn_named_thread(kSourceWorkerThread, [context, worker = std::move(worker)]() mutable {
        worker(std::move(*context));
    });
    if (!thread) {
        MltSourceSessionError error(MediaWorker::Source, media_worker_error::WorkerStart{thread.error()});
        finish_media_observation(observation, &error);
        return std::unexpected(std::move(error));
    }
    observation.record(MltOperationOutcome::ok());
    return MltSourceSessionManager(std::move(sender), std::move(subscription), std::move(diagnostics),
                                   std::move(*thread));
}

template <typename T, typename Make>
SourceResult<T> MltSourceSessionManager::observed(const char* label, bool frame, Make make) const {
    auto observation = diagnostics_.begin_operation(kKind, label, frame);
    auto answer = send_and_wait<SourceResult<T>>(requests_, make);
    SourceResult<T> result = answer ? std::move(*answer) : SourceResult<T>(std::unexpected(stopped()));
    if (!answer) diagnostics_.worker_stopped(kKind);
    finish_media_observation(observation, result ? nullptr : &result.error());
    return result;
}

SourceResult<MltSourceGraphStatus> MltSourceSessionManager::ensure(types::MediaItem media) const {
    return observed<MltSourceGraphStatus>("ensure", false, [&](SourceReply<MltSourceGraphStatus> reply) {
        return source_request::Ensure{std::move(media), std::move(reply)};
    });
}

SourceResult<mlt::timeline::BgraFrame> MltSourceSessionManager::render_frame_at_seconds(const std::string& path,
                                                                                        double seconds) const {
    return observed<mlt::timeline::BgraFrame>("renderFrame", true, [&](SourceReply<mlt::timeline::BgraFrame> reply) {
        return source_request::RenderFrameAtSeconds{path, seconds, std::move(reply)};
    });
}

SourceResult<double> MltSourceSessionManager::start_playback_with_resume(const std::string& path, bool resume,
                                                                         double seconds) const {
    return observed<double>("startPlayback", false, [&](SourceReply<double> reply) {
        return source_request::StartPlayback{path, resume, seconds, std::move(reply)};
    });
}

SourceResult<MltSourcePlaybackPull> MltSourceSessionManager::pull_playback(const std::string& path) const {
    return observed<MltSourcePlaybackPull>("pullPlayback", true, [&](SourceReply<MltSourcePlaybackPull> reply) {
        return source_request::PullPlayback{path, std::move(reply)};
    });
}

SourceResult<std::optional<double>> MltSourceSessionManager::stop_playback(const std::string& path) const {
    return observed<std::optional<double>>("stopPlayback", false, [&](SourceReply<std::optional<double>> reply) {
        return source_request::StopPlayback{path, std::move(reply)};
    });
}

SourceResult<void> MltSourceSessionManager::invalidate() const {
    auto observation = diagnostics_.begin_operation(kKind, "invalidate", false);
    SourceResult<void> result;
    if (!requests_.send(source_request::Invalidate{})) {
        result = std::unexpected(stopped());
        diagnostics_.worker_stopped(kKind);
    }
    finish_media_observation(observation, result ? nullptr : &result.error());
    return result;
}

}  // namespace tavik::mlt_engine::session
