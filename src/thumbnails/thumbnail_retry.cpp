#include "thumbnails/thumbnail_retry.hpp"

#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "mlt_engine/program_activity.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "thumbnails/thumbnail_support.hpp"
#include "utils/log.hpp"

namespace tavik::commands::thumbnail {

namespace {

namespace session = mlt_engine::session;
using Frames = std::vector<mlt::timeline::BgraFrame>;
using RenderOutcome = session::MediaResult<Frames>;

bool is_render_aborted(const session::MltThumbnailSessionError& error) {
    const auto* mlt = std::get_if<session::media_worker_error::Mlt>(&error.kind());
    return mlt != nullptr && std::holds_alternative<mlt::mlt_error_kind::RenderAborted>(mlt->error.kind());
}

// What the blocking worker answers: the session's outcome, or the text of
// whatever the worker threw.
struct Attempt {
    std::optional<RenderOutcome> outcome;
    std::string join_failure;
};

Attempt render_once(const SharedThumbnailSessions& sessions, const types::MediaItem& media,
                    const std::vector<double>& times, std::optional<PngSize> size, ThumbnailRenderMode mode) {
    try {
        if (!sessions) {
            return {RenderOutcome(std::unexpected(session::MltThumbnailSessionError(
                        session::MediaWorker::Thumbnail,
                        session::media_worker_error::WorkerStart{"render sessions are not running"}))),
                    {}};
        }
        std::optional<session::FrameSize> frame_size;
        if (size) frame_size = session::FrameSize{size->width, size->height};
        return {sessions->client().render_frames_inner(media, times, frame_size, static_cast<std::uint8_t>(mode)), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    } catch (...) {
        return {std::nullopt, "unknown panic"};
    }
}

}  // namespace

TavikError no_frame_returned(const types::MediaItem& media, double time) {
    log::warn(kThumbnailLogTarget, "MLT thumbnail returned no frame",
              {{"path", media.file_path}, {"time_secs", fmt::format("{}", time)}});
    return TavikError::internal("MLT thumbnail returned no frame");
}

TavikError thumbnail_session_failed(const std::string& label, const session::MltThumbnailSessionError& error) {
    if (is_render_aborted(error)) return error_kind::RenderAborted{};
    return thumbnail_render_failed(label, error);
}

TavikError thumbnail_render_failed(const std::string& label, const session::MltThumbnailSessionError& error) {
    log::warn(kThumbnailLogTarget, "MLT thumbnail render failed", {{"path", label}, {"error", error.message()}});
    return TavikError::internal("MLT thumbnail render failed: " + error.message());
}

runtime::Task<Result<ThumbnailBatchOutcome>> render_thumbnail_batch(SharedThumbnailSessions sessions,
                                                                    types::MediaItem media, std::vector<double> times,
                                                                    std::optional<PngSize> size,
                                                                    ThumbnailRenderMode mode) {
    auto work = [&sessions, &media, &times, size, mode] { return render_once(sessions, media, times, size, mode); };
    Attempt attempt = co_await runtime::spawn_blocking(work);
    if (!attempt.outcome) {
        co_return std::unexpected(TavikError::internal("MLT thumbnail worker join failed: " + attempt.join_failure));
    }
    co_return std::move(*attempt.outcome);
}

runtime::Task<Result<std::optional<ThumbnailFrames>>> render_frames_at_size(types::MediaItem media,
                                                                           std::vector<double> times, PngSize size,
                                                                           SharedThumbnailSessions sessions,
                                                                           ThumbnailRenderMode mode) {
    const std::string label = media.file_path;
    const auto window = mode == ThumbnailRenderMode::Accurate ? std::chrono::steady_clock::duration(kMltRetryWindow)
                                                              : std::chrono::steady_clock::duration::zero();
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        auto attempt = co_await render_thumbnail_batch(sessions, media, times, size, mode);
        if (!attempt) co_return std::unexpected(std::move(attempt.error()));
        RenderOutcome& outcome = *attempt;
        if (outcome) co_return std::optional<ThumbnailFrames>(std::move(*outcome));
        const auto& error = outcome.error();
        if (is_render_aborted(error) && std::chrono::steady_clock::now() < deadline) {
            co_await runtime::sleep_for(kMltRetryPause);
            continue;
        }
        if (error.is<session::media_worker_error::DeferredForKeyframes>()) {
            co_return std::optional<ThumbnailFrames>{};
        }
        co_return std::unexpected(thumbnail_session_failed(label, error));
    }
}

runtime::Task<Result<std::vector<std::uint8_t>>> render_thumbnail_with_mlt(types::MediaItem media, double time,
                                                                           PngSize size, ThumbnailDecodePath path,
                                                                           ThumbnailRenderMode mode,
                                                                           runtime::AsyncSemaphore& caller,
                                                                           SharedThumbnailSessions sessions) {
    auto lane = co_await acquire_mlt_lane();
    auto permits = co_await acquire_thumbnail_permits(caller);
    if (path == ThumbnailDecodePath::Background && proxy::program_playback_active()) {
        co_return std::vector<std::uint8_t>{};
    }
    std::vector<double> times(1, time);
    auto frames = co_await render_frames_at_size(media, std::move(times), size, std::move(sessions), mode);
    if (!frames) co_return std::unexpected(std::move(frames.error()));
    if (!*frames) co_return std::vector<std::uint8_t>{};
    if ((*frames)->empty()) co_return std::unexpected(no_frame_returned(media, time));
    const mlt::timeline::BgraFrame& frame = (*frames)->front();
    const BgraView view{frame.bytes.bytes(), frame.width, frame.height, frame.stride};
    co_return encode_bgra_frame_to_png(view);
}

}  // namespace tavik::commands::thumbnail
