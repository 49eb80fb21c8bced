#include "persistence/save/save_registration.hpp"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "persistence/convert/convert_legacy.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/open/new_open_support.hpp"
#include "commands/project/project_location.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using types::project_model::ProjectId;
using types::project_model::ProjectRecord;

ProjectRecord registration_record(const types::ProjectState& snapshot, const ProjectId& project_id) {
    const auto& info = snapshot.project_info;
    return ProjectRecord{
        .id = project_id,
        .display_name = info.name,
        .created_at = info.created_at,
        .modified_at = info.modified_at,
        .last_opened_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
    };
}

// Whether the catalogue knows the project; a known one is registered again
// at `root`. The folder is checked before the registration writes, so a
// project registered elsewhere is refused without a row changing.
Result<bool> register_known(repo::SqliteProjectRepository& repository, const ProjectRecord& record,
                            const fs::path& root) {
    auto known = repository.get_project(record.id);
    if (!known) return std::unexpected(map_repository_error(known.error()));
    if (!*known) return false;
    auto check = repository.check_project_location(record.id, root);
    if (!check) return std::unexpected(map_repository_error(check.error()));
    if (auto placed = require_registered_location(*check, record.id, root); !placed) {
        return std::unexpected(std::move(placed.error()));
    }
    auto registered = repository.register_project(record, root);
    if (!registered) return std::unexpected(map_repository_error(registered.error()));
    if (auto placed = require_registered_location(*registered, record.id, root); !placed) {
        return std::unexpected(std::move(placed.error()));
    }
    return true;
}

// True when an earlier adoption of the folder was refreshed.
Result<bool> refresh_adoption(repo::SqliteProjectRepository& repository, const ProjectRecord& record,
                              const fs::path& root, const types::ProjectState& snapshot,
                              std::vector<repo::ProjectPathBinding> bindings) {
    auto assets = assets_persistence(snapshot);
    if (!assets) return std::unexpected(std::move(assets.error()));
    repo::WorkspaceRefresh refresh{record, root, std::move(*assets), std::move(bindings)};
    auto refreshed = repository.refresh_adopted_workspace(refresh);
    if (!refreshed) return std::unexpected(map_repository_error(refreshed.error()));
    return refreshed->has_value();
}

}  // namespace

runtime::Task<Result<void>> register_workspace_snapshot(std::vector<repo::ProjectPathBinding> path_bindings,
                                                        const state::LocalProjectCatalog& catalog,
                                                        const types::ProjectState& snapshot, fs::path root,
                                                        ProjectId project_id, std::optional<std::string> canvas) {
    auto opened = catalog.repository();
    if (!opened) co_return std::unexpected(catalog_unavailable_error(catalog));
    std::shared_ptr<repo::SqliteProjectRepository> repository = std::move(*opened);

    std::optional<nlohmann::json> canvas_document;
    if (canvas) {
        auto parsed = json::parse_value(*canvas);
        if (!parsed) co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
        canvas_document = std::move(*parsed);
    }

    const ProjectRecord record = registration_record(snapshot, project_id);
    auto register_work = [repository, &record, &root] { return register_known(*repository, record, root); };
    auto known = co_await runtime::spawn_blocking(std::move(register_work));
    if (!known) co_return std::unexpected(std::move(known.error()));

    if (!canvas_document) {
        auto refresh_work = [repository, &record, &root, &snapshot, &path_bindings] {
            return refresh_adoption(*repository, record, root, snapshot, std::move(path_bindings));
        };
        auto refreshed = co_await runtime::spawn_blocking(std::move(refresh_work));
        if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
        if (*refreshed) co_return Result<void>{};
    }

    auto adoption = co_await build_workspace_adoption_with_canvas(std::move(canvas_document), project_id.uuid(),
                                                                  root, snapshot);
    if (!adoption) co_return std::unexpected(std::move(adoption.error()));
    auto adopt_work = [repository, &adoption] { return repository->adopt_workspace(*adoption); };
    auto adopted = co_await runtime::spawn_blocking(std::move(adopt_work));
    if (!adopted) co_return std::unexpected(map_repository_error(adopted.error()));
    co_return Result<void>{};
}

}  // namespace tavik::commands::project
