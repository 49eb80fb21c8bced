#pragma once
// Media bins of the window's project: the bin tree helpers bin commands
// share, mirroring the bin tree onto the project folder's directories, and
// deleting a bin (its media move up into the parent bin, never deleted).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "runtime/runtime.hpp"
#include "state/undo_action.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::media::folders {

using Membership = state::undo_action::MediaPlacement;

// The ids of every bin below `bin_id` (itself excluded), depth first.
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

// Makes the project folder's bin directories follow the project's current
// bins (from `bins_before`), rewriting the media paths of what moved and
// rebinding the bin index (a failed rebind is a warning). On failure the
// bins are put back to `bins_before` and the error answered. Nothing to do
// without a project folder. Blocking.
// Answers the paths that moved.
Result<std::vector<std::pair<std::filesystem::path, std::filesystem::path>>> mirror_folder_tree(
    types::ProjectState& project, const std::vector<types::MediaFolder>& bins_before);

// The page's bin deletion; answers null.
runtime::Task<Result<void>> delete_media_folder(std::shared_ptr<state::ProjectSession> session,
                                                std::string folder_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::folders
