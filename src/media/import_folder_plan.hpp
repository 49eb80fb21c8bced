#pragma once
// The bins a folder import makes before it imports any file: one for the
// folder itself, one for every directory below it that holds an imported
// file, nested like the directories, and for each file the bin it goes to.
// A pure computation over paths: no disk, no document, no failure.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::media::import_folder_plan {

struct FolderBinPlan {
    // In creation order; the first is the folder's own bin.
    std::vector<types::MediaFolder> folders;
    // Each file path (as given) to the id of its bin.
    std::map<std::string, utils::Uuid> file_bins;
};

// `root` is the folder being imported, `parent` the bin that receives it
// (none: the top level), `files` absolute paths in scan order and
// `sibling_names` the names of the bins already at the receiving level. The
// folder's bin takes the root's name, numbered "Name 2", "Name 3" … past
// the siblings' names (case-sensitive); the bins below mirror directory
// names exactly. Ids are fresh version-4 UUIDs.
FolderBinPlan plan_bins(const std::filesystem::path& root, const std::optional<utils::Uuid>& parent,
                        const std::vector<std::filesystem::path>& files, const std::vector<std::string>& sibling_names);

}  // namespace tavik::commands::media::import_folder_plan
