#pragma once
// What every new project starts from: an acceptable name, a folder that
// exists, and its first sequence.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "types/sequence.hpp"
#include "types/settings.hpp"

namespace tavik::commands::project {

// A name that makes one folder on every desktop system: not empty, no
// leading or trailing white space, at most 200 characters (scalar values),
// not "." or ".." nor ending in a full stop, no control character nor any of
// " * / : < > ? \ |, and no reserved device stem (con, prn, aux, nul,
// com1-9, lpt1-9, before the first full stop, any case). Anything else:
// `EditRejected` "Project name must be one portable folder name".
Result<void> validate_new_project_name(std::string_view name);

// Makes sure a requested project folder exists as a directory. Creates it
// (with missing parents) only when its parent is already a directory; a
// missing parent is `ParentDirectoryNotFound`, so a mistyped path does not
// grow a tree of folders.
Result<void> ensure_target_folder(const std::filesystem::path& path);

// The one sequence of a new project: "Sequence 1" in the settings' default
// frame size and rate, 48 kHz, the standard V1-V3 and A1-A4 tracks, with
// new random ids.
types::Sequence make_seed_sequence(const types::ProjectSettings& settings);

}  // namespace tavik::commands::project
