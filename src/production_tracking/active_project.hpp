#pragma once
// The production tracker's guard of a window's active project: a request
// names the project it is for, and its answer is delivered only while the
// window still shows that project.

#include <expected>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::production_tracking {

using ProjectId = types::project_model::ProjectId;

// `expected_project_id` parsed as a UUID ("expected Project ID is
// invalid") and then checked as require_same_active_project does.
runtime::Task<std::expected<ProjectId, std::string>> require_active_project(
    std::shared_ptr<state::ProjectSession> session, std::string expected_project_id);

// Success while the window's active project is `project_id`, else "active
// Project changed while Production Tracking was running". The lock is held
// only for the read.
runtime::Task<std::expected<void, std::string>> require_same_active_project(
    std::shared_ptr<state::ProjectSession> session, ProjectId project_id);

}  // namespace tavik::commands::production_tracking
