#pragma once
// What local media search shares with the indexing driver, the search, the
// background indexer and the agent's media tools: the media of a window's
// project (including media found in the project folder that the document
// does not list yet), one of them by id and path, and the two folders.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::commands::media_embeddings {

struct Locations {
    std::filesystem::path runtime;      // <data>/media-embeddings
    std::filesystem::path checkpoints;  // <cache>/media-embeddings/index
};

// Document items first, then the workspace media inside the project folder.
runtime::Task<std::vector<types::MediaItem>> current_media(state::app::AppState& state);
// MediaNotFound "Media not found: <path>" unless an item has both.
runtime::Task<Result<types::MediaItem>> resolve_media(state::app::AppState& state, std::string media_id,
                                                      std::string path);
// Builds the paths only; creates nothing.
Result<Locations> locations(const platform::AppHandle& app);

}  // namespace tavik::commands::media_embeddings
