#pragma once
// The media item a source view shows, found by the page's id text, with
// its proxy in its place when the window may use it.
//
//   auto item = co_await source_media_for(*state, "6f1c…");   // EditRejected, MediaNotFound

#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::preview {

// EditRejected "invalid media_id: {}" for text that is no id, before any
// lock is taken; MediaNotFound for an id the project does not hold.
runtime::Task<Result<types::MediaItem>> source_media_for(state::app::AppState& state, std::string media_id);

}  // namespace tavik::commands::preview
