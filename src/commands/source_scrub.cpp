#include "commands/source_scrub.hpp"

#include <cstring>

#include <fmt/format.h>

#include "preview/monitors/source/source_media.hpp"
#include "preview/scrub/scrub_pixels.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::source_scrub {

namespace {

using Bytes = std::vector<std::uint8_t>;

runtime::Task<ipc::Answer> scrub_source_frame_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto sessions = ipc::state_arg<mlt_engine::session::MltThumbnailSessionManager>(call, "thumbnailSessions");
    if (!sessions) co_return ipc::message_failure(sessions.error().message);
    auto media_id = ipc::json_arg<std::string>(call, "mediaId");
    if (!media_id) co_return ipc::message_failure(media_id.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto body = co_await scrub_source_frame((*session)->shared_state(), std::move(*sessions), std::move(*media_id),
                                            *time_secs);
    if (!body) co_return ipc::error_failure(body.error());
    co_return ipc::bytes_answer(std::move(*body));
}

}  // namespace

runtime::Task<Result<Bytes>> scrub_source_frame(std::shared_ptr<state::app::AppState> state,
                                                thumbnail::SharedThumbnailSessions sessions, std::string media_id,
                                                double time_secs) {
    auto found = co_await preview::source_media_for(*state, std::move(media_id));
    if (!found) co_return std::unexpected(std::move(found.error()));
    types::MediaItem item = std::move(*found);
    if (item.media_info.width == 0 || item.media_info.height == 0) co_return Bytes{};

    const auto callers = thumbnail::window_thumbnail_callers(state);
    std::optional<mlt::timeline::BgraFrame> frame;
    {
        auto lane = co_await thumbnail::acquire_mlt_lane();
        auto permits = co_await thumbnail::acquire_thumbnail_permits(*callers);
        const std::string path = item.file_path;
        auto rendered = co_await thumbnail::render_thumbnail_batch(std::move(sessions), item,
                                                                   std::vector<double>(1, time_secs), std::nullopt,
                                                                   thumbnail::ThumbnailRenderMode::Accurate);
        if (!rendered) co_return std::unexpected(std::move(rendered.error()));
        if (!*rendered) co_return std::unexpected(thumbnail::thumbnail_render_failed(path, rendered->error()));
        if ((*rendered)->empty()) co_return std::unexpected(thumbnail::no_frame_returned(item, time_secs));
        frame = std::move((*rendered)->front());
    }
    Bytes scratch;
    const auto packed = scrub::packed_bgra_rows(*frame, scratch);
    if (!packed) {
        co_return std::unexpected(TavikError(error_kind::PlaybackError{"source scrub frame is shorter than its size"}));
    }
    const auto half = scrub::downscale_bgra_to_rgba(*packed, frame->width, frame->height, kSourceScrubScale);
    co_return scrub::frame_bytes(half.width, half.height, half.pixels, time_secs);
}

Result<void> invalidate_source_scrub_cache(
    const std::shared_ptr<mlt_engine::session::MltSourceSessionManager>& sessions) {
    if (auto invalidated = sessions->invalidate(); !invalidated) {
        return std::unexpected(TavikError(error_kind::PlaybackError{
            fmt::format("invalidate MLT source session failed: {}", invalidated.error().message())}));
    }
    return {};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound =
            ipc::bind_command(dispatcher, "invalidate_source_scrub_cache", &invalidate_source_scrub_cache,
                              ipc::arg::state<mlt_engine::session::MltSourceSessionManager>("sourceSessions"));
        !bound) {
        return bound;
    }
    return ipc::register_async_handler(dispatcher, "scrub_source_frame", &scrub_source_frame_call);
}

}  // namespace tavik::commands::source_scrub
