#include "commands/media/import/timeline_tile.hpp"

#include "media/find_media.hpp"
#include "media/import/thumbnail_args.hpp"
#include "thumbnails/thumbnail.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::media::import {

namespace {

using Bytes = std::vector<std::uint8_t>;

runtime::Task<ipc::Answer> get_timeline_tile_call(const ipc::IpcCall& call) {
    auto args = read_frame_thumbnail_args(call);
    if (!args) co_return ipc::message_failure(std::move(args.error()));
    auto png = co_await get_timeline_tile(args->media.session->shared_state(), std::move(args->media.sessions),
                                          std::move(args->media.media_id), args->time_secs, args->width,
                                          args->height);
    if (!png) co_return ipc::error_failure(png.error());
    co_return ipc::bytes_answer(std::move(*png));
}

}  // namespace

runtime::Task<Result<Bytes>> get_timeline_tile(std::shared_ptr<state::app::AppState> state,
                                               thumbnail::SharedThumbnailSessions sessions, std::string media_id,
                                               double time_secs, std::uint32_t width, std::uint32_t height) {
    auto media = co_await find_media_by_id_text(*state, std::move(media_id));
    if (!media) co_return std::unexpected(std::move(media.error()));
    if (media->media_info.width == 0 || media->media_info.height == 0) co_return Bytes{};
    const auto callers = thumbnail::window_thumbnail_callers(state);
    thumbnail::ThumbnailExtraction request{std::move(*media), time_secs, width, height,
                                           thumbnail::ThumbnailDecodePath::Fast,
                                           thumbnail::ThumbnailRenderMode::Timeline};
    co_return co_await thumbnail::extract_thumbnail_png_inner(std::move(request), *callers, std::move(sessions));
}

Result<void> register_timeline_tile_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "get_timeline_tile", &get_timeline_tile_call);
}

}  // namespace tavik::commands::media::import
