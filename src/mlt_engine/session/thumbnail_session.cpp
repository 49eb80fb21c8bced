#include "mlt_engine/session/thumbnail_session.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "utils/named_thread.hpp"
#include "mlt_engine/session/round_trip.hpp"
#include "mlt_engine/session/time_snap.hpp"
#include "preview/scrub_diag.hpp"

namespace tavik::mlt_engine::session {

namespace {

MediaWorkerError stopped(MediaWorker worker) { return MediaWorkerError(worker, media_worker_error::WorkerStopped{}); }

template <typename T, typename R, typename Make>
MediaResult<T> observed(const typename mlt::Channel<R>::Sender& requests, const MltDiagnostics& diagnostics,
                        MltSessionKind kind, MediaWorker worker, const char* label, bool frame, Make make) {
    auto observation = diagnostics.begin_operation(kind, label, frame);
    auto answer = send_and_wait<MediaResult<T>>(requests, make);
    MediaResult<T> result = answer ? std::move(*answer) : MediaResult<T>(std::unexpected(stopped(worker)));
    if (!answer) diagnostics.worker_stopped(kind);
    finish_media_observation(observation, result ? nullptr : &result.error());
    return result;
}

template <typename R, typename Entry>
MediaResult<MediaWorkerHandle<R>> start_media_worker(std::optional<mlt::MltRuntime> runtime,
                                                     const MltDiagnostics& diagnostics, MltSessionKind kind,
                                                     MediaWorker worker, std::string_view thread_name, Entry entry) {
    auto [sender, receiver] = mlt::Channel<R>::make();
    auto observation = diagnostics.begin_operation(kind, "startWorker", false);
    auto context = std::make_shared<MediaWorkerContext<R>>(
        MediaWorkerContext<R>{std::move(receiver), std::move(runtime), diagnostics});
    auto thread = spawn_named_thread(thread_name, [context, entry = std::move(entry)]() mutable {
        entry(std::move(*context));
    });
    if (!thread) {
        MediaWorkerError error(worker, media_worker_error::WorkerStart{thread.error()});
        finish_media_observation(observation, &error);
        return std::unexpected(std::move(error));
    }
    observation.record(MltOperationOutcome::ok());
    return MediaWorkerHandle<R>(std::move(sender), std::move(*thread));
}

std::string three_decimals(double seconds) { return fmt::format("{:.3f}", seconds); }

}  // namespace

template <typename R>
MediaWorkerHandle<R>::~MediaWorkerHandle() {
    if (!worker_.joinable()) return;
    if constexpr (std::is_same_v<R, ThumbnailRequest>) {
        requests_.send(thumbnail_request::Shutdown{});
    } else {
        requests_.send(card_request::Shutdown{});
    }
    worker_.join();
}
template class MediaWorkerHandle<ThumbnailRequest>;
template class MediaWorkerHandle<CardRequest>;

MediaResult<std::vector<mlt::timeline::BgraFrame>> MltThumbnailClient::render_frames_inner(
    types::MediaItem media, std::vector<double> times, std::optional<FrameSize> size, std::uint8_t priority) const {
    using Frames = std::vector<mlt::timeline::BgraFrame>;
    return observed<Frames, ThumbnailRequest>(
        requests_, diagnostics_, MltSessionKind::Thumbnail, MediaWorker::Thumbnail, "renderBatch", false,
        [&](MediaReply<Frames> reply) {
            return thumbnail_request::RenderBatch{std::move(media), std::move(times), size, std::move(reply), priority};
        });
}

MediaResult<std::optional<types::MediaItem>> MltCardFrameClient::open_media(const std::string& path) const {
    using Open = std::optional<types::MediaItem>;
    return observed<Open, CardRequest>(requests_, diagnostics_, MltSessionKind::VideoCard, MediaWorker::VideoCard,
                                       "openMedia", false, [&](MediaReply<Open> reply) {
                                           return card_request::OpenMedia{path, std::move(reply)};
                                       });
}

MediaResult<void> MltCardFrameClient::open(types::MediaItem media) const {
    return observed<void, CardRequest>(requests_, diagnostics_, MltSessionKind::VideoCard, MediaWorker::VideoCard,
                                       "open", false, [&](MediaReply<void> reply) {
                                           return card_request::Open{std::move(media), std::move(reply)};
                                       });
}

MediaResult<mlt::timeline::BgraFrame> MltCardFrameClient::render(const std::string& path, double seconds,
                                                                 std::optional<FrameSize> size) const {
    return observed<mlt::timeline::BgraFrame, CardRequest>(
        requests_, diagnostics_, MltSessionKind::VideoCard, MediaWorker::VideoCard, "renderFrame", true,
        [&](MediaReply<mlt::timeline::BgraFrame> reply) {
            return card_request::Render{path, seconds, size, std::move(reply)};
        });
}

MediaResult<MltThumbnailSessionManager> MltThumbnailSessionManager::start_with_diagnostics(
    std::optional<mlt::MltRuntime> runtime, MltDiagnostics diagnostics, ThumbnailWorkerEntry worker) {
    auto handle = start_media_worker<ThumbnailRequest>(std::move(runtime), diagnostics, MltSessionKind::Thumbnail,
                                                       MediaWorker::Thumbnail, kThumbnailWorkerThread, std::move(worker));
    if (!handle) return std::unexpected(std::move(handle.error()));
    return MltThumbnailSessionManager(std::move(*handle), std::move(diagnostics));
}

MediaResult<MltCardFrameSession> MltCardFrameSession::start_with_diagnostics(std::optional<mlt::MltRuntime> runtime,
                                                                             MltDiagnostics diagnostics,
                                                                             CardWorkerEntry worker) {
    auto handle = start_media_worker<CardRequest>(std::move(runtime), diagnostics, MltSessionKind::VideoCard,
                                                  MediaWorker::VideoCard, kVideoCardWorkerThread, std::move(worker));
    if (!handle) return std::unexpected(std::move(handle.error()));
    return MltCardFrameSession(std::move(*handle), std::move(diagnostics));
}

double thumbnail_render_time(const ThumbnailBatch& batch, double requested) {
    double t = requested;
    // Decoding never runs far past the keyframe before the frame.
    if (batch.keyframes) t = snap_near_keyframe(*batch.keyframes, batch.frame_rate, t);
    if (batch.presentation && !batch.presentation->milliseconds().empty()) {
        t = snap_to_presentation(batch.presentation->milliseconds(), t);
    }
    return t;
}

MediaResult<std::vector<mlt::timeline::BgraFrame>> render_frames(const ThumbnailBatch& batch,
                                                                 const MltDiagnostics& diagnostics) {
    std::vector<mlt::timeline::BgraFrame> frames;
    frames.reserve(batch.times.size());
    for (const double requested : batch.times) {
        auto observation = diagnostics.begin_operation(MltSessionKind::Thumbnail, "renderFrame", true);
        const auto started = std::chrono::steady_clock::now();
        const double t = thumbnail_render_time(batch, requested);

        std::expected<mlt::timeline::BgraFrame, mlt::MltError> frame =
            std::unexpected(mlt::MltError(mlt::mlt_error_kind::InvalidTimeline{"thumbnail batch without a graph"}));
        if (batch.graph != nullptr) {
            auto index = batch.graph->frame_index_at_seconds(t);
            if (!index) {
                frame = std::unexpected(std::move(index.error()));
            } else if (batch.size) {
                frame = batch.graph->render_bgra_frame_at_size(*index, static_cast<std::int32_t>(batch.size->width),
                                                               static_cast<std::int32_t>(batch.size->height));
            } else {
                frame = batch.graph->render_bgra_frame(*index);
            }
        }
        std::optional<MediaWorkerError> error;
        if (!frame) error.emplace(MediaWorker::Thumbnail, media_worker_error::Mlt{std::move(frame.error())});
        finish_thumbnail_observation(observation, error ? &*error : nullptr);

        if (preview::scrub_diag_enabled()) {
            const auto id = batch.media_id.to_string();
            preview::scrub_diag_line(fmt::format(
                "thumb_tile media={} requested={} rendered={} snap={} source_rebuilt={} ms={}", id.substr(0, 8),
                three_decimals(requested), three_decimals(t), batch.snap_label, batch.source_rebuilt,
                fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                                 started)
                                          .count())));
        }
        if (error) return std::unexpected(std::move(*error));
        frames.push_back(std::move(*frame));
    }
    return frames;
}

}  // namespace tavik::mlt_engine::session
