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
#include <optional>
#include <vector>

#include "thumbnails/thumbnail_png.hpp"
#include "base/error.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "types/media.hpp"

namespace tavik::commands::thumbnail {

// Which roads a thumbnail may take.
enum class ThumbnailDecodePath : std::uint8_t {
    Fast = 0,        // the direct decode first, then MLT
    Background = 1,  // as Fast, but nothing while the program monitor plays
    Accurate = 2,    // MLT only
};

// Handed unchanged to the MLT thumbnail client as its batch priority: 0 is
// waited on, the others give way to program playback. Accurate also opens
// the retry window for aborted renders.
enum class ThumbnailRenderMode : std::uint8_t {
    Accurate = 0,
    SourceFrame = 1,
    Timeline = 2,
};

inline constexpr std::chrono::seconds kMltRetryWindow{120};
inline constexpr std::chrono::milliseconds kMltRetryPause{200};

using SharedThumbnailSessions = std::shared_ptr<const mlt_engine::session::MltThumbnailSessionManager>;

// Logs the warning "MLT thumbnail returned no frame" (path, time_secs) and
// answers Internal "MLT thumbnail returned no frame".
TavikError no_frame_returned(const types::MediaItem& media, double time);

// Logs the warning "MLT thumbnail render failed" (path, error) and answers
// Internal "MLT thumbnail render failed: {}".
TavikError thumbnail_render_failed(const std::string& label, const mlt_engine::session::MltThumbnailSessionError& error);

// An aborted MLT render answers RenderAborted; anything else is
// thumbnail_render_failed.
TavikError thumbnail_session_failed(const std::string& label, const mlt_engine::session::MltThumbnailSessionError& error);

using ThumbnailFrames = std::vector<mlt::timeline::BgraFrame>;
using ThumbnailBatchOutcome = mlt_engine::session::MediaResult<ThumbnailFrames>;

// One batch through a fresh client of the session on the blocking pool, at
// `size` or (none) at the frames' own size: the session's outcome, or
// Internal "MLT thumbnail worker join failed: {}" when the worker threw.
// Without sessions the outcome is the worker's start failure.
runtime::Task<Result<ThumbnailBatchOutcome>> render_thumbnail_batch(SharedThumbnailSessions sessions,
                                                                    types::MediaItem media, std::vector<double> times,
                                                                    std::optional<PngSize> size,
                                                                    ThumbnailRenderMode mode);

// One batch of `times` at `size` through a fresh client of the session,
// each attempt on the blocking pool, attempted again 200 ms after an aborted
// render while inside the retry window (120 s for Accurate, none
// otherwise). None when the session deferred the render until the source's
// keyframes are indexed. Errors: Internal "MLT thumbnail worker join failed:
// {}" and those of thumbnail_session_failed. Takes no lane or permit.
runtime::Task<Result<std::optional<ThumbnailFrames>>> render_frames_at_size(types::MediaItem media,
                                                                           std::vector<double> times, PngSize size,
                                                                           SharedThumbnailSessions sessions,
                                                                           ThumbnailRenderMode mode);

// Step by step: the MLT lane, then the thumbnail permits; a Background
// request answers empty bytes while playback is active; then
// render_frames_at_size of the one time: none answers empty bytes, no frame
// answers no_frame_returned, else the first frame encoded as it came. All
// permits are released when this ends.
runtime::Task<Result<std::vector<std::uint8_t>>> render_thumbnail_with_mlt(types::MediaItem media, double time,
                                                                           PngSize size, ThumbnailDecodePath path,
                                                                           ThumbnailRenderMode mode,
                                                                           runtime::AsyncSemaphore& caller,
                                                                           SharedThumbnailSessions sessions);

}  // namespace tavik::commands::thumbnail
