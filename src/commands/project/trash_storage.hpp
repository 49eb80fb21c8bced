#pragma once
// The project's media trash: files removed from a project are moved into a
// trash folder inside the project, where they can be restored within an undo
// period of five minutes. A batch is one trash operation; the undo history
// carries batches and moves them back and forth.

#include <chrono>
#include <string>
#include <vector>

#include "error.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::trash_storage {

inline constexpr std::chrono::minutes kUndoPeriod{5};

struct ProjectFileTrashEntry {
    std::string original_path;  // where the file was in the project
    std::string trash_path;     // where it lies in the trash
    friend bool operator==(const ProjectFileTrashEntry&, const ProjectFileTrashEntry&) = default;
};

struct ProjectFileTrashBatch {
    std::string project_root;  // the project folder the batch belongs to
    std::vector<ProjectFileTrashEntry> entries;
    utils::Uuid operation_id;
    json::UtcDateTime trashed_at{};  // start of the undo period
    friend bool operator==(const ProjectFileTrashBatch&, const ProjectFileTrashBatch&) = default;
};

// Moves the batch's files back to their former paths; refuses after the
// undo period or when a former path is occupied, before moving anything.
Result<void> restore_batch(const ProjectFileTrashBatch& batch, json::UtcDateTime now);
// Moves the restored files back into the trash; returns the paths moved.
Result<std::vector<std::string>> requarantine_batch(const ProjectFileTrashBatch& batch,
                                                    json::UtcDateTime now);

}  // namespace tavik::commands::project::trash_storage

namespace tavik::commands::project::trash_paths {

// True when the two paths name the same file of the project (compared by
// normalised components).
bool same_logical_path(std::string_view a, std::string_view b);

}  // namespace tavik::commands::project::trash_paths
