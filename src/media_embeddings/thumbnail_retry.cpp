#include "media_embeddings/thumbnail_retry.hpp"

#include <exception>
#include <utility>

#include "utils/exception_text.hpp"

namespace tavik::thumbnail_retry {

namespace session = mlt_engine::session;

bool is_render_aborted(const session::MltThumbnailSessionError& error) {
    const auto* mlt = std::get_if<session::media_worker_error::Mlt>(&error.kind());
    return mlt != nullptr && std::holds_alternative<mlt::mlt_error_kind::RenderAborted>(mlt->error.kind());
}

namespace {

Attempt render_batch_once(const session::MltThumbnailClient& client, const types::MediaItem& media,
                          const std::vector<double>& times, const std::optional<session::FrameSize>& size,
                          std::uint8_t mode) {
    try {
        return client.render_frames_inner(media, times, size, mode);
    } catch (...) {
        return std::unexpected(utils::exception_text(std::current_exception(), "unknown fault"));
    }
}

}  // namespace

runtime::Task<Attempt> retry_aborted(session::MltThumbnailClient client, types::MediaItem media,
                                     std::vector<double> times, std::optional<session::FrameSize> size,
                                     std::uint8_t mode, RetryWindow window) {
    const auto first = std::chrono::steady_clock::now();
    for (;;) {
        Attempt attempt = std::unexpected(std::string());
        try {
            auto work = [&client, &media, &times, &size, mode] {
                return render_batch_once(client, media, times, size, mode);
            };
            attempt = co_await runtime::spawn_blocking(work);
        } catch (...) {
            attempt = std::unexpected(utils::exception_text(std::current_exception(), "unknown fault"));
        }
        const bool aborted = attempt && !*attempt && is_render_aborted(attempt->error());
        if (!aborted || std::chrono::steady_clock::now() - first >= window.window) co_return attempt;
        co_await runtime::sleep_for(window.pause);
    }
}

}  // namespace tavik::thumbnail_retry
