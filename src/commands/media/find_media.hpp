#pragma once
// Looking a media id up in a window: the project's media items first, then
// the project-folder files the page loaded without importing them.

#include <optional>

#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media {

// A copy of the item, or none; takes each lock only for its lookup.
runtime::Task<std::optional<types::MediaItem>> find_media(state::app::AppState& state, utils::Uuid media_id);

}  // namespace tavik::commands::media
