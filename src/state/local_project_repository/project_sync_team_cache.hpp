#pragma once
// The last validated collection of a team project's workspaces, kept so
// that they can still be shown (read-only) while the server is out of
// reach. Not a document: no revisions, no sync work, no expiry.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/local_project_repository/mod.hpp"

namespace tavik::state::local_project_repository {

// Stores `collection` (a JSON array) for the project, account, owning team
// and server origin, all three texts trimmed; replaces the collection of the
// same four. Refused, writing nothing, when a text is blank, the collection
// is not an array, or the project is not a team project of that team.
RepositoryResult<> cache_team_workspace_collection(SqliteProjectRepository& repository,
                                                   const types::project_model::ProjectId& project_id,
                                                   std::string_view account_id, std::string_view owner_team_id,
                                                   std::string_view server_origin,
                                                   const nlohmann::json& collection);

// The stored collection, as stored; none when nothing was stored for these
// four.
RepositoryResult<std::optional<nlohmann::json>> cached_team_workspace_collection(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project_id,
    std::string_view account_id, std::string_view owner_team_id, std::string_view server_origin);

}  // namespace tavik::state::local_project_repository
