#pragma once
// Turns a plain folder into a fresh workspace: creates its .tavik sidecar
// with the first files (entry template, media index, identity, version,
// .gitignore, read-me). The files are written plainly, not atomically: the
// sidecar did not exist before, it is made under the folder's lifecycle
// lock, and a scaffold that fails half way is removed whole.
//
//   co_await initialize_workspace(folder, "My Film");

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::project {

// Io "Parent folder does not exist or is not a directory: {}"; EditRejected
// "A .tavik workspace already exists at {}. Refusing to overwrite." (an
// existing .tavik of any kind is never touched); the lock and restore
// refusals of prepare_sidecar_creation; Io "create {}: {}" / "write {}: {}".
runtime::Task<Result<void>> initialize_workspace(std::filesystem::path folder, std::string name);

// The files beside the project in `sidecar` (a `.tavik` folder) that say
// what the folder is: `version`, `.gitignore` and `README.txt`, each
// created or truncated in place. The first failing write stops with Io
// "write {}: {}". Blocking.
Result<void> write_ancillary_files(const std::filesystem::path& sidecar);

}  // namespace tavik::commands::project
