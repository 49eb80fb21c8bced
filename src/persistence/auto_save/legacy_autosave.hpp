#pragma once
// Writing the auto-save copy of a legacy single-file project and its
// metadata sidecar (names and removal in "state/legacy_autosave.hpp"). The
// project file itself is never touched.
//
//   co_await write_legacy_autosave(project_path, copy);      // the copy counts
//   co_await write_legacy_autosave_meta(autosave_path, copy); // logged only

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::auto_save {

// The copy's content: the project as single-file timeline text, or, when the
// bridge cannot convert it, the project document as pretty JSON (a warning
// says so). Fails only when the JSON cannot be written either.
Result<std::string> legacy_autosave_text(const types::ProjectState& project);

// Replaces the copy beside `project_path` atomically.
runtime::Task<Result<void>> write_legacy_autosave(std::filesystem::path project_path, types::ProjectState project);

// Writes the sidecar of `autosave_path` from the project's metadata, or
// removes a stale one when there is none. Every failure is a warning: the
// copy itself is already written.
runtime::Task<void> write_legacy_autosave_meta(std::filesystem::path autosave_path, types::ProjectState project);

}  // namespace tavik::commands::auto_save
