#pragma once
// The timeline's clip tiles: one thumbnail of a media item at a time, fitted
// into the tile's box, as raw PNG bytes (an empty body when there is no
// picture now).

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
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

// find_media_by_id_text's errors; empty bytes for an item without a picture;
// else the Fast thumbnail in the Timeline mode under the window's thumbnail
// limit, with its errors.
runtime::Task<Result<std::vector<std::uint8_t>>> get_timeline_tile(std::shared_ptr<state::app::AppState> state,
                                                                   thumbnail::SharedThumbnailSessions sessions,
                                                                   std::string media_id, double time_secs,
                                                                   std::uint32_t width, std::uint32_t height);

// Binds get_timeline_tile (raw bytes).
Result<void> register_timeline_tile_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::import
