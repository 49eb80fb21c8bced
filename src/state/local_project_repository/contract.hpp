#pragma once
// What callers hold of the repository: the project catalogue's operations
// and the records they exchange.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "state/local_project_repository/repository_error.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "types/project_model/project_record.hpp"

namespace tavik::state::local_project_repository {

template <class T = void>
using RepositoryResult = std::expected<T, RepositoryError>;

// The verdict of a location check or registration.
namespace location_registration {
struct Created {
    friend bool operator==(const Created&, const Created&) = default;
};
struct Unchanged {
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
};
struct Moved {
    std::filesystem::path previous_path;
    friend bool operator==(const Moved&, const Moved&) = default;
};
// The registered folder no longer exists.
struct RelocationRequired {
    std::filesystem::path previous_path;
    friend bool operator==(const RelocationRequired&, const RelocationRequired&) = default;
};
// The registered folder still exists elsewhere.
struct Conflict {
    std::filesystem::path existing_path;
    friend bool operator==(const Conflict&, const Conflict&) = default;
};
}  // namespace location_registration

using LocationRegistration =
    std::variant<location_registration::Created, location_registration::Unchanged, location_registration::Moved,
                 location_registration::RelocationRequired, location_registration::Conflict>;

struct ProjectCatalogEntry {
    types::project_model::ProjectRecord record;
    std::filesystem::path path;
    bool available = false;  // the folder exists now
    CatalogProjectOwnership ownership;

    friend bool operator==(const ProjectCatalogEntry&, const ProjectCatalogEntry&) = default;
};

// A named path of a project. Its JSON form is {"key", "locator", "kind"}.
struct ProjectPathBinding {
    std::string key;
    std::string locator;
    std::string kind;

    friend bool operator==(const ProjectPathBinding&, const ProjectPathBinding&) = default;
};

struct LegacyImportRequest;
struct LegacyImportOutcome;
struct WorkspaceAdoption;
struct WorkspaceRefresh;
struct ProjectAssetSnapshot;

class ProjectRepository {
public:
    virtual ~ProjectRepository() = default;

    virtual RepositoryResult<LocationRegistration> check_project_location(
        const types::project_model::ProjectId& project_id, const std::filesystem::path& path) = 0;
    virtual RepositoryResult<LocationRegistration> register_project(const types::project_model::ProjectRecord& record,
                                                                    const std::filesystem::path& path) = 0;
    virtual RepositoryResult<std::optional<std::filesystem::path>> resolve_project_location(
        const types::project_model::ProjectId& project_id) = 0;
    virtual RepositoryResult<std::optional<types::project_model::ProjectRecord>> get_project(
        const types::project_model::ProjectId& project_id) = 0;
    virtual RepositoryResult<std::vector<types::project_model::ProjectRecord>> list_projects() = 0;
    virtual RepositoryResult<std::vector<ProjectCatalogEntry>> list_project_entries() = 0;
    virtual RepositoryResult<> classify_project_ownership(const types::project_model::ProjectId& project_id,
                                                          const CatalogProjectOwnership& expected,
                                                          const CatalogProjectOwnership& requested) = 0;
    virtual RepositoryResult<std::vector<ProjectPathBinding>> load_project_path_bindings(
        const types::project_model::ProjectId& project_id) = 0;
    virtual RepositoryResult<> upsert_project_path_binding(const types::project_model::ProjectId& project_id,
                                                           const ProjectPathBinding& binding) = 0;
    virtual RepositoryResult<> forget_project(const types::project_model::ProjectId& project_id) = 0;
    virtual RepositoryResult<> set_project_display_name(const types::project_model::ProjectId& project_id,
                                                        const std::string& name) = 0;
    virtual RepositoryResult<LocationRegistration> relocate_project(
        const types::project_model::ProjectId& project_id, const std::filesystem::path& expected_previous_path,
        const std::filesystem::path& new_path) = 0;

    // Legacy import and workspace adoption (legacy_import, workspace_adoption).
    virtual RepositoryResult<std::vector<ProjectAssetSnapshot>> load_project_assets(
        const types::project_model::ProjectId& project_id) = 0;
    virtual RepositoryResult<LegacyImportOutcome> import_legacy_project(const LegacyImportRequest& request) = 0;
    virtual RepositoryResult<LegacyImportOutcome> adopt_workspace(const WorkspaceAdoption& adoption) = 0;
    virtual RepositoryResult<std::optional<LegacyImportOutcome>> refresh_adopted_workspace(
        const WorkspaceRefresh& refresh) = 0;
};

}  // namespace tavik::state::local_project_repository
