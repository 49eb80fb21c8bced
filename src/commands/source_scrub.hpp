#pragma once
// Commands of the source view's scrubbing: one frame of a media item at a
// time, rendered by the MLT thumbnail session at the item's own size and
// sent at half size in the binary frame record; and dropping the source
// monitor's open graph.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "thumbnails/thumbnail_retry.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt_engine::session {
class MltSourceSessionManager;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::source_scrub {

inline constexpr double kSourceScrubScale = 0.5;

// The binary frame record of the frame at `time_secs` (the record carries
// that time, whatever frame was rendered), halved (each side at least 2);
// empty bytes for an item without a picture. EditRejected "invalid
// media_id: {}" before any lock, MediaNotFound, Internal "MLT thumbnail
// worker join failed: {}", thumbnail_render_failed and no_frame_returned.
runtime::Task<Result<std::vector<std::uint8_t>>> scrub_source_frame(std::shared_ptr<state::app::AppState> state,
                                                                    thumbnail::SharedThumbnailSessions sessions,
                                                                    std::string media_id, double time_secs);

// Drops the source monitor's open media graph (and its playback); the next
// frame or playback request compiles it again. Answers once the request is
// queued to the source worker.
Result<void> invalidate_source_scrub_cache(
    const std::shared_ptr<mlt_engine::session::MltSourceSessionManager>& sessions);

// Binds invalidate_source_scrub_cache and scrub_source_frame (raw bytes).
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::source_scrub
