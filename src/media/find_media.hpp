#pragma once
// Looking a media id up in a window: the project's media items first, then
// the project-folder files the page loaded without importing them.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media {

// A copy of the item, or none; takes each lock only for its lookup.
runtime::Task<std::optional<types::MediaItem>> find_media(state::app::AppState& state, utils::Uuid media_id);

// The same for an id as the page sends it: EditRejected "invalid media_id:
// {parse error}" for text that is no UUID (before any lock), MediaNotFound
// with the id when no item has it.
runtime::Task<Result<types::MediaItem>> find_media_by_id_text(state::app::AppState& state, std::string media_id);

}  // namespace tavik::commands::media
