#pragma once
// The indexing driver: one call brings the semantic index of one media item
// of a window's project one window forward, and answers how far it is. The
// page repeats the call until the answer says `complete`; the background
// indexer walks a project's media the same way, with `foreground_only` set.
//
// A call waits for memory and for quiet foreground playback before each
// heavy step (probe, worker start, sampling, embedding). Anything may change
// while it waits, so after every wait it checks again that the window is
// still open on the same project, the media item is still listed with the
// same path and the file is still the same file; if not, it ends with a
// "Project or media changed…" message naming the step, and the checkpoint
// keeps only the windows stored before. Only one indexing call runs at a
// time in the process (`INDEX_LOCK`).

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::runtime {
class AsyncMutex;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media_embeddings {

inline constexpr const char* MEDIA_INDEX_PROGRESS_EVENT = "media-index-progress";

// Held from the start of a call's checkpoint work to its end, page and
// background alike.
runtime::AsyncMutex& INDEX_LOCK();

// The answer: {cached, complete, segments, completed_windows, total_windows,
// model} and, when a step ran, {device, seconds}.
runtime::Task<Result<nlohmann::json>> index_media_semantic_owned(platform::AppHandle& app,
                                                                 std::shared_ptr<state::app::AppState> state,
                                                                 std::shared_ptr<const mlt::MltRuntime> mlt,
                                                                 std::string media_id, std::string path, bool force,
                                                                 bool prepare, bool foreground_only);

}  // namespace tavik::commands::media_embeddings
