#pragma once
// Media bins of the window's project: the bin commands of the page (list,
// create, rename, move bins, move media into a bin, inspect a deletion), the
// bin tree helpers they share, mirroring the bin tree onto the project
// folder's directories, and deleting a bin (its media move up into the
// parent bin, never deleted).
//
// Every changing command takes the project lifecycle lock, then the undo
// history, then the document for writing, records one undo entry (or adds
// to the open group), commits the document to the catalogue and only then,
// with the locks released, marks the project files for the next save.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/undo_action.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::folders {

using Membership = state::undo_action::MediaPlacement;

// ---- the bin tree -----------------------------------------------------------

// The ids of every bin below `bin_id`, depth first in list order. A bin is
// listed once even when the parent links form a cycle; `bin_id` itself is
// listed only when such a cycle leads back to it.
std::vector<utils::Uuid> collect_descendant_folder_ids(const utils::Uuid& bin_id,
                                                       const std::vector<types::MediaFolder>& bins);

// (item id, its bin) for each item whose id is listed, in item order.
std::vector<Membership> memberships_of(const std::vector<types::MediaItem>& items,
                                       const std::vector<utils::Uuid>& item_ids);

// One undo entry's worth of a bin-layout change.
struct BinLayoutEntry {
    std::string label;
    state::UndoActions forward;  // the bins and memberships after
    state::UndoActions inverse;  // the bins and memberships before
};
BinLayoutEntry bin_layout_entry(std::string label, std::vector<types::MediaFolder> bins_before,
                                std::vector<types::MediaFolder> bins_after, std::vector<Membership> before,
                                std::vector<Membership> after);

// A name for a bin under `parent` that is also a safe directory name, free
// among its siblings (exact comparison; `excluded` is not a sibling) and,
// when the project has a folder, free on disk in the parent's directory (a
// file, directory or dangling link there counts as taken). `current` is
// always accepted, so a bin may keep its name. Tries the safe form of
// `requested`, then "{} (1)" … "{} (999)", then "{} ({uuid})". Fails only
// when the parent's directory cannot be derived. Touches the disk.
Result<std::string> destination_folder_name(const types::ProjectState& project,
                                            const std::optional<utils::Uuid>& parent, std::string_view requested,
                                            const std::optional<utils::Uuid>& excluded,
                                            const std::optional<std::string>& current);

// Whether the bins `ids` may move under `target` (none: the top level):
// "target folder {} not found", "folder {} not found", "a bin cannot be
// moved into itself", "a bin cannot be moved into one of its own bins".
std::expected<void, std::string> validate_folder_move(const std::vector<utils::Uuid>& ids,
                                                      const std::optional<utils::Uuid>& target,
                                                      const std::vector<types::MediaFolder>& bins);

// Makes the project folder's bin directories follow the project's current
// bins (from `bins_before`), rewriting the media paths of what moved and
// rebinding the bin index (a failed rebind is a warning). On failure the
// bins are put back to `bins_before` and the error answered. Nothing to do
// without a project folder. Blocking.
// Answers the paths that moved.
Result<std::vector<std::pair<std::filesystem::path, std::filesystem::path>>> mirror_folder_tree(
    types::ProjectState& project, const std::vector<types::MediaFolder>& bins_before);

// ---- commands ---------------------------------------------------------------

struct MediaFolderDeleteInspection {
    std::uint64_t folder_count = 0;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::vector<std::string> media_ids;

    friend bool operator==(const MediaFolderDeleteInspection&, const MediaFolderDeleteInspection&) = default;
};

// The bins directly under `parent_id` (none: the top level), in list order.
runtime::Task<Result<std::vector<types::MediaFolder>>> list_media_folders(
    std::shared_ptr<state::ProjectSession> session, std::optional<std::string> parent_id);

// "New Bin"; the caller holds the project lifecycle lock.
runtime::Task<Result<types::MediaFolder>> create_media_folder_inner_locked(std::string name,
                                                                           std::optional<std::string> parent_id,
                                                                           state::app::AppState& state);
runtime::Task<Result<types::MediaFolder>> create_media_folder(std::shared_ptr<state::ProjectSession> session,
                                                              std::string name, std::optional<std::string> parent_id);

// "Rename Bin".
runtime::Task<Result<void>> rename_media_folder(std::shared_ptr<state::ProjectSession> session,
                                                std::string folder_id, std::string new_name);

// "Move Bin"; bins already under the target are left alone.
runtime::Task<Result<void>> move_media_folders(std::shared_ptr<state::ProjectSession> session,
                                               std::vector<std::string> folder_ids,
                                               std::optional<std::string> target_folder_id);

// "Move to Bin": each item into the bin, its file (when online and inside
// the project folder) into the bin's directory. A failed file move stops
// the walk; what moved before it stays moved, undoable and committed, and
// the move's error is answered.
runtime::Task<Result<void>> move_media_to_folder_inner_locked(state::app::AppState& state,
                                                              std::vector<std::string> media_ids,
                                                              std::optional<std::string> target_folder_id);
// Takes the lifecycle lock around the above.
runtime::Task<Result<void>> move_media_to_folder_inner(state::app::AppState& state,
                                                       std::vector<std::string> media_ids,
                                                       std::optional<std::string> target_folder_id);
runtime::Task<Result<void>> move_media_to_folder(std::shared_ptr<state::ProjectSession> session,
                                                 std::vector<std::string> media_ids,
                                                 std::optional<std::string> target_folder_id);

// What deleting these bins would touch; changes nothing.
runtime::Task<Result<MediaFolderDeleteInspection>> inspect_media_folder_delete(
    std::shared_ptr<state::ProjectSession> session, std::vector<std::string> folder_ids);

// The page's bin deletion; answers null.
runtime::Task<Result<void>> delete_media_folder(std::shared_ptr<state::ProjectSession> session,
                                                std::string folder_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::folders

template <>
struct tavik::json::Codec<tavik::commands::media::folders::MediaFolderDeleteInspection>
    : tavik::json::Record<tavik::commands::media::folders::MediaFolderDeleteInspection,
                          "MediaFolderDeleteInspection"> {
    using T = tavik::commands::media::folders::MediaFolderDeleteInspection;
    static constexpr auto fields =
        std::tuple{field<"folderCount">(&T::folder_count), field<"fileCount">(&T::file_count),
                   field<"totalBytes">(&T::total_bytes), field<"mediaIds">(&T::media_ids)};
};

// Compiled once, in folders.cpp.
TAVIK_JSON_EXTERN(tavik::commands::media::folders::MediaFolderDeleteInspection);
