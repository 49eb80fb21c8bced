#include "persistence/sync/project_sync_team_failure.hpp"

#include "server/project_sync_guards.hpp"
#include "server/server_error.hpp"

namespace tavik::commands::project {

TavikError TeamSyncFailure::into_tavik() const {
    if (is_offline()) return TavikError::io("Project Sync is offline");
    if (is_stale()) {
        return TavikError::edit_rejected("Project Sync activation belongs to a project that is no longer open");
    }
    return *error();
}

std::string team_activation_error_message(const TeamSyncFailure& failure) {
    if (failure.is_offline()) return "offline";
    if (failure.is_stale()) return "stale-activation";
    const std::string text = failure.error()->to_string();
    if (text.find("Project Sync conflict:") != std::string::npos) return "conflict";
    if (text.find("server-rebind-required") != std::string::npos) return "server-rebind-required";
    return text;
}

TeamSyncFailure team_sync_server_failure(std::string_view label, const server::ServerError& error) {
    if (error.is(server::ServerError::Kind::Network) || error.is_status(429)) return TeamSyncFailure::offline();
    return TeamSyncFailure::app(project_sync::team_sync_server_failure(label, error));
}

}  // namespace tavik::commands::project
