#pragma once
// The arguments the thumbnail commands share: the calling window's project,
// the thumbnail sessions and the media item, and for single frames the time
// and the box. Each reader answers the first missing or malformed argument
// as its message, in the order the page sends them.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ipc/args.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::mlt_engine::session {
class MltThumbnailSessionManager;
}

namespace tavik::commands::media::import {

struct MediaThumbnailArgs {
    std::shared_ptr<state::ProjectSession> session;
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions;
    std::string media_id;
};

struct FrameThumbnailArgs {
    MediaThumbnailArgs media;
    double time_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Keys `state`, `thumbnailSessions`, `mediaId`.
std::expected<MediaThumbnailArgs, std::string> read_media_thumbnail_args(const ipc::IpcCall& call);
// Those, then `timeSecs`, `width`, `height`.
std::expected<FrameThumbnailArgs, std::string> read_frame_thumbnail_args(const ipc::IpcCall& call);

}  // namespace tavik::commands::media::import
