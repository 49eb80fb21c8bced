#pragma once
// What commands that bring media in from elsewhere ask of the project's
// media records: whether the workspace may be exported now, and the
// registration of a file outside the project folder as a reference.
//
// Until canvas revisions and reference records are kept, nothing is ever
// pending and a reference is checked but not recorded; the registrar can be
// replaced (tests record the calls).

#include <functional>
#include <string>

#include "error.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project::media_reference {

// Fails when a canvas revision of the project waits for its portable files;
// none ever does yet.
Result<void> reject_pending_canvas_export(const state::ProjectSession& session);

// Registers `media_path` (outside `project_root`) as a reference of the
// project: Io "Source file not found: {}" when there is no such file,
// "Source has no file name" for a path without one. Blocking.
Result<void> reference_one(const std::string& project_root, const std::string& media_path);

using ReferenceOne = std::function<Result<void>(const std::string& project_root, const std::string& media_path)>;
// Replaces the registrar behind `reference_one`; an empty function restores
// the built-in one. Not for concurrent use with `reference_one`.
void set_reference_one(ReferenceOne registrar);

}  // namespace tavik::commands::project::media_reference
