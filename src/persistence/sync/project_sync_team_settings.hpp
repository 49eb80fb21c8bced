#pragma once
// The team project's settings queue: a settings change of a team project is
// committed as a pending revision of its cached settings document, which the
// next sync flush sends. A team project without that cached document is
// refused, so the caller changes nothing it could not send.

#include <string_view>

#include "base/error.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// `reason` labels the revision ("updated", "renamed"). ProjectRepository
// "Team Project has no cached Project settings document", or the
// repository's error. Nothing is committed when the portable settings did
// not change.
Result<void> queue_team_project_settings(const state::LocalProjectCatalog& catalog,
                                         const types::project_model::ProjectId& project_id,
                                         const types::ProjectState& project, std::string_view reason);

}  // namespace tavik::commands::project
