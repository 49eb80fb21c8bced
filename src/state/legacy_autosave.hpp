#pragma once
// The auto-save copy of a legacy single-file project: a file beside the
// project file, named by its stem, with an optional metadata sidecar. The
// project file itself is never touched; a successful save of it removes the
// copy and its sidecar.
//
//   autosave_path_for("/films/cut.tavik")   →  /films/cut.tavik.autosave
//   autosave_meta_path_for(that)            →  /films/cut.tavik.autosave.meta

#include <expected>
#include <filesystem>
#include <system_error>

namespace tavik::state {

// P's stem (its name without the last extension, invalid UTF-8 replaced)
// and ".tavik.autosave", beside P: `cut.tavik` and `cut.tavikproj` share one
// copy. A path without a file name gets the name as a new last component.
std::filesystem::path autosave_path_for(const std::filesystem::path& project_path);
// The copy's metadata sidecar: the copy's path with ".meta" appended.
std::filesystem::path autosave_meta_path_for(const std::filesystem::path& autosave_path);

// Whether the copy of `project_path` is there (links followed); a file that
// cannot be looked at counts as absent.
bool has_autosave(const std::filesystem::path& project_path);

// Deletes the copy of `project_path`, then its sidecar. A file that is not
// there is no error; the first removal that fails is answered and, when it
// is the copy's, the sidecar is left alone.
std::expected<void, std::error_code> remove_autosave(const std::filesystem::path& project_path);

}  // namespace tavik::state
