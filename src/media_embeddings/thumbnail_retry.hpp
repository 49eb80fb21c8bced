#pragma once
// The shared retry of thumbnail-worker renders that another request of the
// same worker pre-empted ("MLT frame render was aborted by its caller"):
// the analyses that read frames from the worker (scene changes, the face
// check's take frames) render again after a short pause for as long as the
// window since their first attempt lasts. Any other outcome is final. The
// thumbnails of the bin keep their own, shorter window (thumbnails/).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mlt_engine/session/thumbnail_session.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::thumbnail_retry {

using Frames = std::vector<mlt::timeline::BgraFrame>;
// The worker's answer to one batch.
using Rendered = mlt_engine::session::MediaResult<Frames>;
// The worker's answer, or the text of the fault that ended the blocking
// task that waited for it.
using Attempt = std::expected<Rendered, std::string>;

struct RetryWindow {
    std::chrono::steady_clock::duration pause = std::chrono::milliseconds(100);
    std::chrono::steady_clock::duration window = std::chrono::seconds(180);
};

// Whether the worker answered that the render was aborted by its caller.
bool is_render_aborted(const mlt_engine::session::MltThumbnailSessionError& error);

// Renders `times` of `media` through `client`, each attempt on the blocking
// pool, again after `pause` while the render is aborted by its caller and
// less than `window` has passed since the first attempt began.
runtime::Task<Attempt> retry_aborted(mlt_engine::session::MltThumbnailClient client, types::MediaItem media,
                                     std::vector<double> times, std::optional<mlt_engine::session::FrameSize> size,
                                     std::uint8_t mode, RetryWindow window = {});

}  // namespace tavik::thumbnail_retry
