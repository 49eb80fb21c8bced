#pragma once
// Creating a folder in the project folder and giving a file or folder of it
// a new name, for the page's folder tree. Neither touches `.tavik` or
// anything outside the project folder, and neither overwrites an entry; a
// rename is followed in the media bin index and the media paths, and taken
// back when the index cannot follow.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project::folder_actions {

// Why `name` (already trimmed) cannot name a folder entry, or none:
// "Folder name is empty", "Folder name cannot contain path separators",
// "Folder name is reserved" ("." and "..").
std::optional<std::string> invalid_folder_name(std::string_view name);

// The new folder's path: `parentPath` as given joined with the name used,
// the trimmed name or its first free numbered form "name (n)", n ≤ 999.
runtime::Task<Result<std::string>> create_project_folder(std::shared_ptr<state::ProjectSession> session,
                                                         std::string parent_path, std::string name);

// The entry's new path: the parent of `path` as given joined with the
// trimmed new name; `path` unchanged when the name is its own.
runtime::Task<Result<std::string>> rename_project_entry(std::shared_ptr<state::ProjectSession> session,
                                                        std::string path, std::string new_name);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::folder_actions
