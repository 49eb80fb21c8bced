#pragma once
// Names under which files are filed on the shelf, free names for
// collisions, and the staging of one dropped file onto the shelf.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::state {
class WorkspaceWatcher;
}  // namespace tavik::state

namespace tavik::commands::project_storage {

// The source's file name, or the trimmed display name (slashes made "_",
// dots and blanks trimmed at both ends) with the source's extension added
// unless it already ends with it (ASCII case ignored). May be empty.
std::string filed_name(const std::filesystem::path& source, const std::optional<std::string>& display_name);

// `folder`/`name` when nothing is there (links not followed: a dangling
// link is taken), else "<stem> <n><ext>" for n = 2, 3, … Blocking.
std::filesystem::path free_shelf_path(const std::filesystem::path& folder, std::string_view name);

// Copies `source` onto the shelf folder under its filed name, unless it
// lies on the shelf already or an identical file is filed there. The copy
// goes to a hidden ".<name>.<uuid>.part" and is renamed without replacing
// onto the first free name; both names are stamped on `watcher` (when
// there is one) before they are written. Blocking.
std::expected<void, std::string> stage_on_shelf(const std::filesystem::path& source,
                                                const std::optional<std::string>& clip_name,
                                                const std::filesystem::path& shelf_folder,
                                                const std::filesystem::path& project_folder,
                                                const std::shared_ptr<state::WorkspaceWatcher>& watcher);

}  // namespace tavik::commands::project_storage
