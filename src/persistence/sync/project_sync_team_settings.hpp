#pragma once
// The team project's settings queue: a settings change of a team project is
// committed as a revision of its cached settings document with an outbox
// intent, which the next sync flush sends. A team project without that
// cached document is refused, so the caller changes nothing it could not
// send.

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

// Commits the project's portable settings as a new revision of its cached
// settings document labelled "team-project-settings.{reason}" ("updated",
// "renamed"), stamped with the project's save time, together with its outbox
// intent, which the next flush sends to the team (a team project not bound
// to its server yet keeps the revision alone). ProjectRepository "Team
// Project has no cached Project settings document", EditRejected "A Team
// Project syncs with its server" for a local-only one, or the repository's
// error. Nothing is committed when the portable settings did not change.
Result<void> queue_team_project_settings(const state::LocalProjectCatalog& catalog,
                                         const types::project_model::ProjectId& project_id,
                                         const types::ProjectState& project, std::string_view reason);

}  // namespace tavik::commands::project
