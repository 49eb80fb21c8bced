#include "state/local_project_repository/project_sync_team_cache.hpp"

#include "state/local_project_repository/repository_support.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::ProjectId;

namespace {

template <class T = void>
using Result = sqlite::Result<T>;

// The owning team of a team project; none for any other project or none.
Result<std::optional<std::string>> owning_team(const Connection& c, const ProjectId& project_id) {
    auto stmt = c.prepare("SELECT owner_team_id FROM projects WHERE id = ?1 AND ownership_kind = 'team'");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    return stmt->optional_text(0);
}

}  // namespace

RepositoryResult<> cache_team_workspace_collection(SqliteProjectRepository& repository, const ProjectId& project_id,
                                                   std::string_view account_id, std::string_view owner_team_id,
                                                   std::string_view server_origin,
                                                   const nlohmann::json& collection) {
    const auto account = utils::trim_unicode_space(account_id);
    const auto team = utils::trim_unicode_space(owner_team_id);
    const auto origin = utils::trim_unicode_space(server_origin);
    if (account.empty() || team.empty() || origin.empty()) {
        return std::unexpected(invalid("Team Workspace cache requires account, Team, and server authority"));
    }
    if (!collection.is_array()) {
        return std::unexpected(invalid("Team Workspace cache must contain a validated collection"));
    }
    auto text = json::to_canonical_json(collection);
    if (!text) return std::unexpected(invalid(text.error().to_string()));

    return repository.with_connection([&](const Connection& c) -> Result<> {
        auto owner = owning_team(c, project_id);
        if (!owner) return std::unexpected(owner.error());
        if (!*owner || **owner != team) {
            return std::unexpected(invalid("Team Workspace cache authority does not match Project ownership"));
        }
        return c.execute(
            "INSERT INTO team_workspace_cache(project_id, account_id, owner_team_id, server_origin, "
            "collection_json, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(project_id, account_id, "
            "owner_team_id, server_origin) DO UPDATE SET collection_json = excluded.collection_json, "
            "fetched_at = excluded.fetched_at",
            project_id.to_string(), account, team, origin, *text, sqlite::now_text());
    });
}

RepositoryResult<std::optional<nlohmann::json>> cached_team_workspace_collection(
    SqliteProjectRepository& repository, const ProjectId& project_id, std::string_view account_id,
    std::string_view owner_team_id, std::string_view server_origin) {
    return repository.with_connection([&](const Connection& c) -> Result<std::optional<nlohmann::json>> {
        auto stmt = c.prepare(
            "SELECT collection_json FROM team_workspace_cache WHERE project_id = ?1 AND account_id = ?2 AND "
            "owner_team_id = ?3 AND server_origin = ?4");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id.to_string(), utils::trim_unicode_space(account_id),
                                    utils::trim_unicode_space(owner_team_id),
                                    utils::trim_unicode_space(server_origin));
            !b) {
            return std::unexpected(b.error());
        }
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<nlohmann::json>();
        auto value = json::parse_value(stmt->text(0));
        if (!value) {
            return std::unexpected(repository_error::Integrity{"Team Workspace cache contains invalid JSON: " +
                                                               value.error().to_string()});
        }
        return std::optional<nlohmann::json>(std::move(*value));
    });
}

}  // namespace tavik::state::local_project_repository
