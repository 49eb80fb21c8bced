#pragma once
// The page never reads project files itself: thumbnails and AI studio frame
// stills reach it through `read_thumbnail_file`, which reads only inside the
// open project's cache folders (links resolved before the check) and, when
// the file is gone, makes it again: a frame still from the media id and time
// in its name, a media thumbnail from the item whose thumbnail it was.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "thumbnails/thumbnail_retry.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::thumbnail {

// In this order: `.tavik/cache`, the AI studio media folder, the agent chat
// media folder, `Graphics/assets` under `root`; then the private V2V folder
// of this user's cache and `tavik-ai-studio` in this user's private runtime
// folder (each left out when it cannot be had).
std::vector<std::filesystem::path> thumbnail_read_roots(const std::filesystem::path& root);

// The bytes of `path` once it resolves inside one of the read roots. Io
// "thumbnail not found: {}", EditRejected "Path is outside the project
// thumbnail caches", Io "read thumbnail failed: {}".
runtime::Task<Result<std::vector<std::uint8_t>>> read_cached_thumbnail(std::filesystem::path root,
                                                                       std::filesystem::path path);

// The first item whose thumbnail path is `path` (compared component by
// component), from a media list or the window's loaded media entries.
std::optional<types::MediaItem> media_with_thumbnail(const std::vector<types::MediaItem>& items,
                                                     const std::filesystem::path& path);
std::optional<types::MediaItem> media_with_thumbnail(const std::map<utils::Uuid, types::MediaItem>& items,
                                                     const std::filesystem::path& path);

// `root`/.tavik/cache/ai-studio-frames/tavik_frame_<32-digit id>_<ms>.png,
// the time in whole milliseconds (negative times as 0).
std::filesystem::path frame_still_path(const std::filesystem::path& root, const utils::Uuid& media_id, double seconds);

}  // namespace tavik::commands::thumbnail

namespace tavik::commands::project {

// The bytes of a cached thumbnail or frame still of the window's project,
// made again when it is gone. EditRejected "No active project" without a
// project folder; otherwise read_cached_thumbnail's errors.
runtime::Task<Result<std::vector<std::uint8_t>>> read_thumbnail_file(
    std::shared_ptr<state::app::AppState> state, thumbnail::SharedThumbnailSessions sessions, std::string path);

// Binds read_thumbnail_file (raw bytes; the session manager is used when
// the application manages one).
Result<void> register_thumbnail_read_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
