#pragma once
// The source monitor's still frames: one frame of a media item (not of a
// sequence) as a PNG at the monitor's preview scale, from the item's proxy
// when the window may use it, through the thumbnail roads.

#include <cstdint>
#include <memory>
#include <optional>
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

namespace tavik::commands::preview::source {

// The PNG bytes, or none when the item has no picture. Errors:
// EditRejected "invalid media_id: {}", MediaNotFound, EditRejected "invalid
// source preview geometry or scale {s}; expected Full, 1/2, 1/4, or 1/8",
// and the thumbnail's errors.
runtime::Task<Result<std::vector<std::uint8_t>>> get_source_frame(std::shared_ptr<state::app::AppState> state,
                                                                  thumbnail::SharedThumbnailSessions sessions,
                                                                  std::string media_id, double time_secs,
                                                                  std::optional<double> scale);

// Binds get_source_frame (the PNG as a JSON array of byte values).
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::preview::source
