#pragma once
// The process-wide record of which team projects' server authority has been
// verified. A close drops the verification of the project it closes, so the
// next open checks the authority again.

#include <cstdint>

#include "types/project_model/ids.hpp"

namespace tavik::commands::project::project_sync {

// Takes the project's entry (creating it when missing), moves its epoch on
// and drops its verified authority. Never fails.
void clear_team_authority_verification(const types::project_model::ProjectId& project_id);

// Records that the project's authority was verified in the current epoch.
void mark_team_authority_verified(const types::project_model::ProjectId& project_id);

// Whether the project's authority is verified now.
bool team_authority_verified(const types::project_model::ProjectId& project_id);

// The project's epoch: 0 until its verification is first cleared.
std::uint64_t team_authority_epoch(const types::project_model::ProjectId& project_id);

}  // namespace tavik::commands::project::project_sync
