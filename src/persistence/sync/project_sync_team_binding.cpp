#include "persistence/sync/project_sync_team_binding.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "server/client.hpp"
#include "server/projects.hpp"

namespace tavik::commands::project {

namespace {

TavikError team_rebind_required(std::string_view reason) {
    return TavikError::edit_rejected("server-rebind-required: " + std::string(reason));
}

}  // namespace

bool team_link_value_blank(const std::optional<std::string>& value) {
    return !value || std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

Result<void> validate_team_workspace_ownership(const bridge::sidecar::ServerLink& link, std::string_view project_id) {
    const bool team = link.ownership_kind && *link.ownership_kind == "team";
    // The team id comes from a file that may have been copied from anywhere
    // and travels in authenticated request paths: one plain segment only.
    if (link.project_id != project_id || !team || !link.team_id || !server::is_path_safe_id(*link.team_id)) {
        return std::unexpected(team_rebind_required("Team workspace ownership is incomplete"));
    }
    return {};
}

Result<void> validate_team_workspace_binding(const bridge::sidecar::ServerLink& link, std::string_view project_id,
                                             std::string_view expected_origin,
                                             const server::AccountBearer* bearer) {
    if (auto owned = validate_team_workspace_ownership(link, project_id); !owned) return owned;
    if (team_link_value_blank(link.server_origin)) {
        return std::unexpected(team_rebind_required("Team workspace has no server realm"));
    }
    if (team_link_value_blank(link.account_id)) {
        return std::unexpected(team_rebind_required("Team workspace has no server account"));
    }
    if (*link.server_origin != expected_origin) {
        return std::unexpected(team_rebind_required("Team workspace belongs to a different server realm"));
    }
    const bool pending = link.bootstrap_state && *link.bootstrap_state == "pending";
    if (pending && bearer != nullptr && *link.account_id != bearer->user_id) {
        return std::unexpected(team_rebind_required("Team workspace belongs to a different server account"));
    }
    return {};
}

}  // namespace tavik::commands::project
