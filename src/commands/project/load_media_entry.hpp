#pragma once
// One file of the project folder browser as a media item, without importing
// it into the media bin: probed, given its stable id (or the id the project
// already knows it by), with a thumbnail and describe data when it lies in a
// project folder, and kept in the window's loaded media entries so that
// other commands find it by id.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "media/probe.hpp"
#include "thumbnails/thumbnail_retry.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

using EntryProbe = std::function<Result<media::ProbedMedia>(const std::filesystem::path& path)>;

// The probe of the media group: the engine's on the application's MLT
// runtime, unless the application manages a MediaEntryProbe (tests stand
// ffprobe in for the engine).
struct MediaEntryProbe {
    EntryProbe probe;
};

// EditRejected "Cannot load media from inside the .tavik/ sidecar" (before
// the file is read), Io "File not found: {}", the HTML composition probe's,
// the media probe's and the bin index's errors; MediaProbe "the media engine
// is not started" when there is no `probe` (no runtime to probe on). Nothing
// is kept on failure.
runtime::Task<Result<types::MediaItem>> load_media_entry(std::shared_ptr<state::app::AppState> state,
                                                         thumbnail::SharedThumbnailSessions sessions, std::string path,
                                                         EntryProbe probe = {});

// Binds load_media_entry (the thumbnail session and the MediaEntryProbe are
// used when the application manages them).
Result<void> register_load_media_entry_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
