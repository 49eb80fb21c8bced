#pragma once
// Deleting media from the Media Bin: the items stay in the project's media
// list (clips keep resolving them) but carry the removed-from-bin mark, a
// nil bin id; optionally their source files go to the Trash, after which
// they are offline. The new state is committed to the catalogue before the
// first file moves, so a crash in between never leaves a catalogue that
// still lists items whose files are gone.
//
//   auto r = co_await delete_media_items_inner_with_catalog(state, ids, true, catalog,
//                                                           &trash_platform::move_to_os_trash);
//   // r->warning: set when some files went to the Trash before a later move failed

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::import {

struct MediaItemsDeleteResult {
    std::vector<types::MediaItem> items;  // as they are now, in request order
    std::optional<std::string> warning;   // some files trashed, then a move failed
};

struct MediaItemDeleteInspection {
    std::uint64_t file_count = 0;    // ids in the request, repeats counted
    std::uint64_t in_use_count = 0;  // of those, the ones a media clip uses
};

// Moves one source file to the Trash; a file already gone counts as moved.
using TrashMover = std::function<Result<void>(const std::filesystem::path&)>;

// True for the removed-from-bin mark (a present, nil bin id).
bool is_removed_from_bin(const types::MediaItem& item);

// The source identity of a media path: the parent folder canonicalised
// (links resolved; as written when that fails) and the final component as
// written, so a link as the final component is a source of its own. A path
// without a final file name is its own identity. Touches the disk.
std::filesystem::path delete_entry_identity(const std::filesystem::path& path);

// The deletion. Lock order: lifecycle, project id (for the copy only), undo
// history, document. No catalogue handle or no registered project id: the
// catalogue is left alone.
runtime::Task<Result<MediaItemsDeleteResult>> delete_media_items_inner_with_catalog(
    state::app::AppState& state, std::vector<std::string> media_ids, bool trash,
    std::optional<state::LocalProjectCatalog> catalog, TrashMover mover);

// Puts each prior copy's bin back; offline when it was, or its id is among
// `trashed`. The unsaved-changes flag goes back to `was_dirty` (set when
// anything was trashed). Marks the media index and answers a copy of the
// document.
runtime::Task<types::ProjectState> restore_media_bin_items(state::app::AppState& state,
                                                           const std::vector<types::MediaItem>& prior,
                                                           const std::set<utils::Uuid>& trashed, bool was_dirty);

// After a later move failed: the items stay removed from the bin, offline
// only when they were or their file went. Answers the items as now and a
// copy of the document; marks the media index.
runtime::Task<std::pair<std::vector<types::MediaItem>, types::ProjectState>> mark_partially_trashed_items(
    state::app::AppState& state, const std::vector<types::MediaItem>& prior, const std::set<utils::Uuid>& trashed);

// Commits the document under "media-bin-delete"; nothing without a
// catalogue handle or a registered project id.
runtime::Task<Result<void>> persist_media_bin_membership_now(
    std::optional<state::LocalProjectCatalog> catalog, const types::ProjectState& project,
    std::optional<types::project_model::ProjectId> project_id);

// Counts for the page's warning before a deletion; changes nothing.
runtime::Task<Result<MediaItemDeleteInspection>> inspect_media_item_delete(
    std::shared_ptr<state::ProjectSession> session, std::vector<std::string> media_ids);

// "Remove from Media Bin", with the operating system's Trash as the mover.
runtime::Task<Result<MediaItemsDeleteResult>> delete_media_items(platform::AppHandle* app,
                                                                 std::shared_ptr<state::ProjectSession> session,
                                                                 std::vector<std::string> media_ids,
                                                                 bool trash_original_files);
runtime::Task<Result<types::MediaItem>> delete_media_item(platform::AppHandle* app,
                                                          std::shared_ptr<state::ProjectSession> session,
                                                          std::string media_id, bool trash_original_file);

Result<void> register_delete_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::import

template <>
struct tavik::json::Codec<tavik::commands::media::import::MediaItemsDeleteResult>
    : tavik::json::Record<tavik::commands::media::import::MediaItemsDeleteResult, "MediaItemsDeleteResult"> {
    using T = tavik::commands::media::import::MediaItemsDeleteResult;
    static constexpr auto fields = std::tuple{field<"items">(&T::items), field<"warning">(&T::warning)};
};

template <>
struct tavik::json::Codec<tavik::commands::media::import::MediaItemDeleteInspection>
    : tavik::json::Record<tavik::commands::media::import::MediaItemDeleteInspection, "MediaItemDeleteInspection"> {
    using T = tavik::commands::media::import::MediaItemDeleteInspection;
    static constexpr auto fields =
        std::tuple{field<"fileCount">(&T::file_count), field<"inUseCount">(&T::in_use_count)};
};

// Compiled once, in delete.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::import::MediaItemsDeleteResult);
TAVIK_JSON_EXTERN(tavik::commands::media::import::MediaItemDeleteInspection);
