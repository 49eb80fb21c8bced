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

#include "error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::project {

// Io "Parent folder does not exist or is not a directory: {}"; EditRejected
// "A .tavik workspace already exists at {}. Refusing to overwrite." (an
// existing .tavik of any kind is never touched); the lock and restore
// refusals of prepare_sidecar_creation; Io "create {}: {}" / "write {}: {}".
runtime::Task<Result<void>> initialize_workspace(std::filesystem::path folder, std::string name);

}  // namespace tavik::commands::project
