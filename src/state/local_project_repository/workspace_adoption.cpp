#include "state/local_project_repository/workspace_adoption.hpp"

#include "state/local_project_repository/catalog_helpers.hpp"
#include "state/local_project_repository/mod.hpp"
#include "types/caption/text_scan.hpp"
#include "utils/json/value.hpp"

namespace tavik::state::local_project_repository {

namespace fs = std::filesystem;
namespace li = legacy_import;
using sqlite::Connection;
using types::project_model::AssetId;
using types::project_model::ProjectId;

namespace {

template <class T = void>
using Result = RepositoryResult<T>;

constexpr std::string_view adoption_context = "workspace adoption";

}  // namespace

// Path and payload checks, before the lock: file-system work and parsing
// never run under it.
Result<PreparedAdoption> prepare_workspace_adoption(const WorkspaceAdoption& adoption) {
    auto folder = normalize_existing_path(adoption.workspace_path);
    if (!folder) return std::unexpected(folder.error());
    auto snapshots =
        li::validate_project_payload(adoption.documents, adoption.assets, adoption.path_bindings, adoption_context);
    if (!snapshots) return std::unexpected(snapshots.error());
    if (const auto* team = adoption.ownership.team();
        team != nullptr && types::caption::trim_unicode_space(team->team_id).empty()) {
        return std::unexpected(
            repository_error::InvalidOperation{"team-owned project requires a non-empty team id"});
    }
    return PreparedAdoption{std::move(*folder), std::move(*snapshots)};
}

std::string workspace_adoption_request_hash(const ProjectId& id) { return "workspace-adoption:" + id.to_string(); }

namespace {

Result<bool> exists(const Connection& c, std::string_view sql, const ProjectId& id) {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(id.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row;
}

// Documents, assets and bindings on a project row that is already there,
// then the head check.
Result<LegacyImportOutcome> insert_payload(const Connection& c, const WorkspaceAdoption& adoption,
                                           const li::CanonicalSnapshots& snapshots) {
    const auto& id = adoption.project.id;
    auto ids = li::insert_documents_and_assets(c, id, adoption.documents, adoption.assets, adoption.path_bindings,
                                               workspace_adoption_request_hash(id), &snapshots);
    if (!ids) return std::unexpected(ids.error());
    if (auto r = li::validate_imported_graph(c, id); !r) return std::unexpected(r.error());
    return LegacyImportOutcome{id, ids->timeline, ids->canvas, true};
}

Result<LegacyImportOutcome> adopt_as_new(const Connection& c, const WorkspaceAdoption& adoption,
                                         const PreparedAdoption& prepared) {
    const fs::path& folder = prepared.folder;
    if (auto r = li::reject_project_or_path_conflict(c, adoption.project.id, folder, adoption_context); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = li::insert_project_and_location(c, adoption.project, adoption.ownership, folder); !r) {
        return std::unexpected(r.error());
    }
    return insert_payload(c, adoption, prepared.snapshots);
}

Result<LegacyImportOutcome> adopt_registered(const Connection& c, const WorkspaceAdoption& adoption,
                                             const PreparedAdoption& prepared) {
    const fs::path& folder = prepared.folder;
    const auto& id = adoption.project.id;
    // An unknown request leaves what is stored; any other must be a
    // transition the ownership rules allow.
    if (!std::holds_alternative<ownership::Unknown>(adoption.ownership.value)) {
        auto stored = project_ownership(c, id);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) {
            return std::unexpected(repository_error::Integrity{"workspace adoption lost its registered project"});
        }
        if (auto r = validate_ownership_transition(**stored, adoption.ownership); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = write_project_ownership(c, id, adoption.ownership); !r) return std::unexpected(r.error());
    }
    auto refreshed = li::refresh_adopted_registration(c, adoption.project, folder, adoption.assets,
                                                      adoption.path_bindings);
    if (!refreshed) return std::unexpected(refreshed.error());
    if (*refreshed) return std::move(**refreshed);
    auto documents = c.query_int64("SELECT COUNT(*) FROM documents WHERE project_id = ?1", id.to_string());
    if (!documents) return std::unexpected(documents.error());
    if (*documents > 0) {
        return std::unexpected(
            repository_error::Integrity{"registered workspace has documents but no Timeline document"});
    }
    return insert_payload(c, adoption, prepared.snapshots);
}

}  // namespace

RepositoryResult<LegacyImportOutcome> adopt_workspace(SqliteProjectRepository& repository,
                                                      const WorkspaceAdoption& adoption) {
    auto prepared = prepare_workspace_adoption(adoption);
    if (!prepared) return std::unexpected(prepared.error());
    return repository.write([&](const Connection& c) -> Result<LegacyImportOutcome> {
        const auto& id = adoption.project.id;
        auto project = exists(c, "SELECT 1 FROM projects WHERE id = ?1", id);
        if (!project) return std::unexpected(project.error());
        if (*project) {
            auto located = exists(c, "SELECT 1 FROM project_locations WHERE project_id = ?1", id);
            if (!located) return std::unexpected(located.error());
            if (*located) return adopt_registered(c, adoption, *prepared);
            if (auto r = c.execute("DELETE FROM projects WHERE id = ?1", id.to_string()); !r) {
                return std::unexpected(r.error());
            }
        }
        return adopt_as_new(c, adoption, *prepared);
    });
}

RepositoryResult<LegacyImportOutcome> adopt_created_workspace(SqliteProjectRepository& repository,
                                                              const WorkspaceAdoption& adoption) {
    auto prepared = prepare_workspace_adoption(adoption);
    if (!prepared) return std::unexpected(prepared.error());
    return repository.write([&](const Connection& c) -> Result<LegacyImportOutcome> {
        // The folder is new, so whatever the catalogue still has registered
        // there is stale; the rollback restores it if this call fails.
        if (auto r = c.execute(
                "DELETE FROM projects WHERE id IN (SELECT project_id FROM project_locations WHERE path = ?1)",
                prepared->folder.string());
            !r) {
            return std::unexpected(r.error());
        }
        auto project = exists(c, "SELECT 1 FROM projects WHERE id = ?1", adoption.project.id);
        if (!project) return std::unexpected(project.error());
        if (*project) {
            return std::unexpected(repository_error::InvalidOperation{
                "a new workspace cannot replace an existing local Project identity"});
        }
        return adopt_as_new(c, adoption, *prepared);
    });
}

RepositoryResult<std::optional<LegacyImportOutcome>> refresh_adopted_workspace(SqliteProjectRepository& repository,
                                                                               const WorkspaceRefresh& refresh) {
    auto folder = normalize_existing_path(refresh.workspace_path);
    if (!folder) return std::unexpected(folder.error());
    if (auto r = li::validate_assets_and_bindings(refresh.assets, refresh.path_bindings, "workspace refresh"); !r) {
        return std::unexpected(r.error());
    }
    using Out = std::optional<LegacyImportOutcome>;
    return repository.write([&](const Connection& c) -> Result<Out> {
        auto located = exists(c, "SELECT 1 FROM project_locations WHERE project_id = ?1", refresh.project.id);
        if (!located) return std::unexpected(located.error());
        // Nothing has been written when either answer is none.
        if (!*located) return Out();
        return li::refresh_adopted_registration(c, refresh.project, *folder, refresh.assets, refresh.path_bindings);
    });
}

RepositoryResult<std::vector<ProjectAssetSnapshot>> load_project_assets(const Connection& c,
                                                                        const ProjectId& project_id) {
    const auto project = project_id.to_string();
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto stmt = c.prepare("SELECT id, metadata_json FROM assets WHERE project_id = ?1 ORDER BY id");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project); !b) return std::unexpected(b.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            rows.emplace_back(stmt->text(0), stmt->text(1));
        }
    }
    auto locations = c.prepare("SELECT locator, kind, availability, storage_root, relative_path, file_key FROM "
                               "asset_locations WHERE asset_id = ?1 AND project_id = ?2 ORDER BY kind, locator");
    if (!locations) return std::unexpected(locations.error());
    std::vector<ProjectAssetSnapshot> out;
    out.reserve(rows.size());
    for (const auto& [id_text, metadata_text] : rows) {
        auto id = AssetId::parse(id_text);
        if (!id) return std::unexpected(repository_error::InvalidId{id.error()});
        ProjectAssetSnapshot asset{*id, {}, {}};
        locations->reset();
        if (auto b = locations->bind_all(id_text, project); !b) return std::unexpected(b.error());
        for (;;) {
            auto row = locations->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            asset.locations.push_back({locations->text(0), locations->text(1), locations->text(2),
                                       locations->optional_text(3), locations->optional_text(4),
                                       locations->optional_text(5)});
        }
        auto metadata = json::parse_value(metadata_text);
        if (!metadata) return std::unexpected(repository_error::InvalidOperation{metadata.error().to_string()});
        asset.metadata = std::move(*metadata);
        out.push_back(std::move(asset));
    }
    return out;
}

RepositoryResult<std::vector<ProjectAssetSnapshot>> load_project_assets(SqliteProjectRepository& repository,
                                                                        const ProjectId& project_id) {
    return repository.with_connection([&](const Connection& c) { return load_project_assets(c, project_id); });
}

RepositoryResult<> record_canvas_adoption(SqliteProjectRepository& repository, const ProjectId& project_id,
                                          std::string_view canvas_document_id, std::string_view workspace_id) {
    return repository.with_connection([&](const Connection& c) {
        return c.execute("INSERT INTO canvas_adoption_markers(project_id, canvas_document_id, workspace_id, "
                         "adopted_at) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(project_id) DO NOTHING",
                         project_id.to_string(), canvas_document_id, workspace_id, sqlite::now_text());
    });
}

RepositoryResult<bool> canvas_adoption_recorded(SqliteProjectRepository& repository, const ProjectId& project_id) {
    return repository.with_connection([&](const Connection& c) -> Result<bool> {
        auto n = c.query_int64("SELECT EXISTS(SELECT 1 FROM canvas_adoption_markers WHERE project_id = ?1)",
                               project_id.to_string());
        if (!n) return std::unexpected(n.error());
        return *n != 0;
    });
}

RepositoryResult<std::vector<ProjectAssetSnapshot>> SqliteProjectRepository::load_project_assets(
    const ProjectId& project_id) {
    return local_project_repository::load_project_assets(*this, project_id);
}

RepositoryResult<LegacyImportOutcome> SqliteProjectRepository::import_legacy_project(
    const LegacyImportRequest& request) {
    return local_project_repository::import_legacy_project(*this, request);
}

RepositoryResult<LegacyImportOutcome> SqliteProjectRepository::adopt_workspace(const WorkspaceAdoption& adoption) {
    return local_project_repository::adopt_workspace(*this, adoption);
}

RepositoryResult<std::optional<LegacyImportOutcome>> SqliteProjectRepository::refresh_adopted_workspace(
    const WorkspaceRefresh& refresh) {
    return local_project_repository::refresh_adopted_workspace(*this, refresh);
}

}  // namespace tavik::state::local_project_repository
