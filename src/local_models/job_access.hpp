#pragma once
// Whose local tasks a window may see: the project's own authority and, in a
// personal project, the signed-in session beside it. A team project's tasks
// are only ever its server-owned authority's, so a member never reads
// another member's device-local work through a personal owner.

#include <optional>
#include <string>
#include <vector>

#include "local_models/jobs_records.hpp"

namespace tavik::local_models::job_access {

// `project_owner`: local, or signed-in when the project is bound to a server
// account; `team_id`: set for a team project; `session_owner`: the current
// session's account and server for this project, when signed in. The answer
// always passes `jobs::validate_access_owners`.
jobs::JobResult<std::vector<jobs::LocalJobOwner>> accessible_owners(
    const jobs::LocalJobOwner& project_owner, const std::optional<std::string>& team_id,
    const std::optional<jobs::LocalJobOwner>& session_owner);

}  // namespace tavik::local_models::job_access
