#pragma once
// The user's override of how one media item's colour is read (primaries,
// transfer, range, HDR levels), kept beside the colour space the probe found
// in the file, which it never changes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/color_pipeline.hpp"
#include "types/media.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::color_interpret {

// Sets `color.interpretation` of the first item whose id, written in
// hyphenated lower case, equals `media_id` (none removes the override) and
// answers a copy of it; MediaNotFound with `media_id` otherwise, leaving the
// list untouched.
Result<types::MediaItem> apply_color_interpretation(std::vector<types::MediaItem>& media_items,
                                                    const std::string& media_id,
                                                    std::optional<types::ColorSpace> interpretation);

// apply_color_interpretation on the open project under its write lock; a
// change marks the project unsaved and its media index for the next save.
runtime::Task<Result<types::MediaItem>> set_media_color_interpretation(
    std::shared_ptr<state::app::AppState> state, std::string media_id,
    std::optional<types::ColorSpace> interpretation);

// Binds set_media_color_interpretation.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::color_interpret
