#pragma once
// A team project's sync binding as the product server reports it for one
// account: GET /v0/collab/projects/{id}/sync-binding. Saves read `access`
// to decide whether the signed-in account may write the project.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/server_error.hpp"

namespace tavik::server {

struct TeamProjectSyncBinding {
    std::string project_id;
    std::string owner_team_id;
    std::string access;  // "manage", "edit", "view", …
};

// The three texts of the server's answer (its codec is with the document
// records); a missing or ill-typed one is a Serialization error with the
// reader's message. Other keys are ignored.
std::expected<TeamProjectSyncBinding, ServerError> decode_team_project_sync_binding(const nlohmann::json& value);

}  // namespace tavik::server
