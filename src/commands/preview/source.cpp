#include "commands/preview/source.hpp"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "preview/monitors/source/source_media.hpp"
#include "preview/scrub/scrub_pixels.hpp"
#include "thumbnails/thumbnail.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::preview::source {

namespace {

using Bytes = std::vector<std::uint8_t>;

runtime::Task<ipc::Answer> get_source_frame_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto sessions = ipc::state_arg<mlt_engine::session::MltThumbnailSessionManager>(call, "thumbnailSessions");
    if (!sessions) co_return ipc::message_failure(sessions.error().message);
    auto media_id = ipc::json_arg<std::string>(call, "mediaId");
    if (!media_id) co_return ipc::message_failure(media_id.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto scale = ipc::optional_json_arg<double>(call, "scale");
    if (!scale) co_return ipc::message_failure(scale.error().message);
    auto png = co_await get_source_frame((*session)->shared_state(), std::move(*sessions), std::move(*media_id),
                                         *time_secs, *scale);
    if (!png) co_return ipc::error_failure(png.error());
    co_return ipc::json_answer(nlohmann::json(std::move(*png)));
}

}  // namespace

runtime::Task<Result<Bytes>> get_source_frame(std::shared_ptr<state::app::AppState> state,
                                              thumbnail::SharedThumbnailSessions sessions, std::string media_id,
                                              double time_secs, std::optional<double> scale) {
    auto found = co_await source_media_for(*state, std::move(media_id));
    if (!found) co_return std::unexpected(std::move(found.error()));
    types::MediaItem item = std::move(*found);
    if (item.media_info.width == 0 || item.media_info.height == 0) co_return Bytes{};

    const double wanted = scale.value_or(1.0);
    auto box = scrub::preview_output_size(item.media_info.width, item.media_info.height,
                                          item.media_info.pixel_aspect_ratio, wanted);
    if (!box) {
        co_return std::unexpected(TavikError::edit_rejected(
            fmt::format("invalid source preview geometry or scale {}; expected Full, 1/2, 1/4, or 1/8", wanted)));
    }
    const auto callers = thumbnail::window_thumbnail_callers(state);
    thumbnail::ThumbnailExtraction request{std::move(item), time_secs, box->width, box->height,
                                           thumbnail::ThumbnailDecodePath::Fast,
                                           thumbnail::ThumbnailRenderMode::SourceFrame};
    co_return co_await thumbnail::extract_thumbnail_png_inner(std::move(request), *callers, std::move(sessions));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "get_source_frame", &get_source_frame_call);
}

}  // namespace tavik::commands::preview::source
