#pragma once
// The registration of a file outside the project folder as a reference of
// the project, for commands that bring media in from elsewhere.
//
// Until reference records are kept, a reference is checked but not
// recorded; the registrar can be replaced (tests record the calls).

#include <functional>
#include <string>

#include "error.hpp"

namespace tavik::commands::project::media_reference {

// Registers `media_path` (outside `project_root`) as a reference of the
// project: Io "Source file not found: {}" when there is no such file,
// "Source has no file name" for a path without one. Blocking.
Result<void> reference_one(const std::string& project_root, const std::string& media_path);

using ReferenceOne = std::function<Result<void>(const std::string& project_root, const std::string& media_path)>;
// Replaces the registrar behind `reference_one`; an empty function restores
// the built-in one. Not for concurrent use with `reference_one`.
void set_reference_one(ReferenceOne registrar);

}  // namespace tavik::commands::project::media_reference
