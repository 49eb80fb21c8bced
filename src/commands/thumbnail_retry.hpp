#pragma once
// The MLT road of a thumbnail: one render through the thumbnail session,
// behind the MLT lane and the thumbnail permits, retried while aborted
// renders fall inside the retry window.
//
// Until render sessions are started with the application there is no
// session manager to ask; the road then answers the session's start failure,
// which callers treat as "no thumbnail".

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "commands/thumbnail_png.hpp"
#include "error.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "types/media.hpp"

namespace tavik::commands::thumbnail {

enum class ThumbnailPriority : std::uint8_t {
    normal = 0,
    background = 1,   // steps aside while the program monitor plays
    engine_only = 2,  // skips the bounded decode
};

inline constexpr std::chrono::seconds kMltRetryWindow{120};
inline constexpr std::chrono::milliseconds kMltRetryPause{200};

using SharedThumbnailSessions = std::shared_ptr<const mlt_engine::session::MltThumbnailSessionManager>;

// Logs the warning "MLT thumbnail returned no frame" (path, time_secs) and
// answers Internal "MLT thumbnail returned no frame".
TavikError no_frame_returned(const types::MediaItem& media, double time);

// An aborted MLT render answers RenderAborted; anything else logs the
// warning "MLT thumbnail render failed" (path, error) and answers Internal
// "MLT thumbnail render failed: {}".
TavikError thumbnail_session_failed(const std::string& label, const mlt_engine::session::MltThumbnailSessionError& error);

// Step by step: the MLT lane, then the thumbnail permits; a background
// request answers empty bytes while playback is active; renders at `size`
// until one is not an aborted render inside the retry window (120 s for
// render mode 0, none otherwise); a render deferred for keyframe indexing
// answers empty bytes; the first frame is encoded as it came. All permits
// are released when this ends.
runtime::Task<Result<std::vector<std::uint8_t>>> render_thumbnail_with_mlt(types::MediaItem media, double time,
                                                                           PngSize size, ThumbnailPriority priority,
                                                                           std::uint8_t render_mode,
                                                                           runtime::AsyncSemaphore& caller,
                                                                           SharedThumbnailSessions sessions);

}  // namespace tavik::commands::thumbnail
