#include "media/import/thumbnail_args.hpp"

#include "mlt_engine/session/thumbnail_session.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::media::import {

std::expected<MediaThumbnailArgs, std::string> read_media_thumbnail_args(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) return std::unexpected(session.error().message);
    auto sessions = ipc::state_arg<mlt_engine::session::MltThumbnailSessionManager>(call, "thumbnailSessions");
    if (!sessions) return std::unexpected(sessions.error().message);
    auto media_id = ipc::json_arg<std::string>(call, "mediaId");
    if (!media_id) return std::unexpected(media_id.error().message);
    return MediaThumbnailArgs{std::move(*session), std::move(*sessions), std::move(*media_id)};
}

std::expected<FrameThumbnailArgs, std::string> read_frame_thumbnail_args(const ipc::IpcCall& call) {
    auto media = read_media_thumbnail_args(call);
    if (!media) return std::unexpected(std::move(media.error()));
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) return std::unexpected(time_secs.error().message);
    auto width = ipc::json_arg<std::uint32_t>(call, "width");
    if (!width) return std::unexpected(width.error().message);
    auto height = ipc::json_arg<std::uint32_t>(call, "height");
    if (!height) return std::unexpected(height.error().message);
    return FrameThumbnailArgs{std::move(*media), *time_secs, *width, *height};
}

}  // namespace tavik::commands::media::import
