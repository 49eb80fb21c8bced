#pragma once
// Items an import found already in the project: an HTML composition is
// probed again, and the reused items' bin, online state and (for
// compositions) media description are written back, persisted and
// announced.

#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

// Re-probes an HTML composition at `path` into `item`; true when the item
// changed (new media info and playability, thumbnail cleared). Files that
// are no composition leave it alone. The probe's error is returned.
Result<bool> refresh_html_metadata(types::MediaItem& item, const std::filesystem::path& path);

// Writes `folder_id` and `is_offline` (and, for compositions, media info,
// playability and thumbnail) of each reused item into the project's item of
// the same id, persists under "media-bin-refresh", bumps the sequence
// version, drops cached frames and sends "media-imported" with the written
// items. Items no longer in the project are skipped. A persist failure
// leaves the project as it was.
runtime::Task<Result<void>> persist_reused_items(platform::AppHandle& app, state::app::AppState& state,
                                                 std::vector<types::MediaItem> reused_items);

}  // namespace tavik::commands::media::import
