#pragma once
// Adoption: the catalogue takes over what a project folder holds (its
// identity, documents, asset projection and path bindings), or brings an
// adopted folder's record, assets and bindings up to date. Each call is one
// write transaction; a failure leaves the catalogue as it was.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "state/local_project_repository/legacy_import.hpp"

namespace tavik::state::local_project_repository {

struct WorkspaceAdoption {
    types::project_model::ProjectRecord project;
    std::filesystem::path workspace_path;
    std::vector<LegacyImportDocument> documents;
    std::vector<LegacyImportAsset> assets;
    std::vector<ProjectPathBinding> path_bindings;
    CatalogProjectOwnership ownership;
};

struct WorkspaceRefresh {
    types::project_model::ProjectRecord project;
    std::filesystem::path workspace_path;
    std::vector<LegacyImportAsset> assets;
    std::vector<ProjectPathBinding> path_bindings;
};

// One asset of a project's projection as stored.
struct ProjectAssetSnapshot {
    types::project_model::AssetId asset_id;
    nlohmann::json metadata;
    std::vector<LegacyImportAssetLocation> locations;

    friend bool operator==(const ProjectAssetSnapshot&, const ProjectAssetSnapshot&) = default;
};

// Adopts a folder that is not registered, registered without documents, or
// adopted already (then only record, assets and bindings are refreshed and
// `created` is cleared).
RepositoryResult<LegacyImportOutcome> adopt_workspace(SqliteProjectRepository& repository,
                                                      const WorkspaceAdoption& adoption);

// A folder the application has just made for a new project: whatever was
// registered at that folder is dropped first; an id already in the
// catalogue elsewhere is refused.
RepositoryResult<LegacyImportOutcome> adopt_created_workspace(SqliteProjectRepository& repository,
                                                              const WorkspaceAdoption& adoption);

// None, writing nothing, when the folder is not adopted yet.
RepositoryResult<std::optional<LegacyImportOutcome>> refresh_adopted_workspace(SqliteProjectRepository& repository,
                                                                               const WorkspaceRefresh& refresh);

// The checks an adoption makes before it takes the lock: the folder,
// normalised, the payload (its documents' canonical texts kept for the
// insert), and a team id for team ownership.
struct PreparedAdoption {
    std::filesystem::path folder;
    legacy_import::CanonicalSnapshots snapshots;
};
RepositoryResult<PreparedAdoption> prepare_workspace_adoption(const WorkspaceAdoption& adoption);
// The request hash the first revisions of an adopted project carry.
std::string workspace_adoption_request_hash(const types::project_model::ProjectId& project_id);

// By id text; each asset's locations by kind, then locator.
RepositoryResult<std::vector<ProjectAssetSnapshot>> load_project_assets(
    SqliteProjectRepository& repository, const types::project_model::ProjectId& project_id);
// The same read on a connection the caller holds.
RepositoryResult<std::vector<ProjectAssetSnapshot>> load_project_assets(
    const sqlite::Connection& connection, const types::project_model::ProjectId& project_id);

// The first marker of a project wins; later calls change nothing.
RepositoryResult<> record_canvas_adoption(SqliteProjectRepository& repository,
                                          const types::project_model::ProjectId& project_id,
                                          std::string_view canvas_document_id, std::string_view workspace_id);
RepositoryResult<bool> canvas_adoption_recorded(SqliteProjectRepository& repository,
                                                const types::project_model::ProjectId& project_id);

}  // namespace tavik::state::local_project_repository
