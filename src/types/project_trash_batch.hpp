#pragma once
// One trash operation as the undo history carries it: where each file lived
// in the project and its slot in the project trash. The moves themselves are
// commands/project/trash_storage.hpp; the history only holds the record, so
// it lives with the other records.

#include <filesystem>
#include <vector>

#include "utils/uuid.hpp"

namespace tavik::commands::project::trash_storage {

struct ProjectFileTrashEntry {
    std::filesystem::path original_path;     // where the file lived in the project
    std::filesystem::path quarantined_path;  // its slot path in the trash
    friend bool operator==(const ProjectFileTrashEntry&, const ProjectFileTrashEntry&) = default;
};

struct ProjectFileTrashBatch {
    std::filesystem::path project_root;  // canonical
    std::vector<ProjectFileTrashEntry> entries;  // in move order
    utils::Uuid operation_id;
    friend bool operator==(const ProjectFileTrashBatch&, const ProjectFileTrashBatch&) = default;
};

}  // namespace tavik::commands::project::trash_storage
