#include "persistence/recent/recent.hpp"

#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "persistence/open/new_managed.hpp"
#include "persistence/open/new_open_support.hpp"
#include "state/local_project_repository/legacy_import.hpp"
#include "types/project_path.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
namespace recents = state::recent_projects;
namespace repo = state::local_project_repository;

// A stored location in the form the recent entries are compared in: its
// real path when it resolves, else as stored.
std::string resolved_or_stored(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? path.native() : real.native();
}

bool location_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

recents::RecentProjectOwnershipKind ownership_kind(const repo::CatalogProjectOwnership& ownership) {
    if (ownership.team() != nullptr) return recents::RecentProjectOwnershipKind::Team;
    if (std::holds_alternative<repo::ownership::Personal>(ownership.value)) {
        return recents::RecentProjectOwnershipKind::Personal;
    }
    return recents::RecentProjectOwnershipKind::Unknown;
}

RecentProject from_catalog(const repo::ProjectCatalogEntry& entry) {
    RecentProject out;
    out.project_id = entry.record.id;
    out.path = utils::lossy_utf8(entry.path.native());
    out.name = entry.record.display_name;
    out.last_opened = entry.record.last_opened_at.value_or(entry.record.modified_at);
    out.server_linked = entry.ownership.team() != nullptr;
    out.kind = recents::RecentProjectKind::Workspace;
    out.available = location_exists(entry.path);
    out.ownership_kind = ownership_kind(entry.ownership);
    if (const auto* team = entry.ownership.team()) out.owner_team_id = team->team_id;
    return out;
}

Result<fs::path> data_dir_of(platform::AppHandle* app) {
    auto dir = recents::instance_data_dir(app);
    if (!dir) return std::unexpected(TavikError::io(std::move(dir.error())));
    return std::move(*dir);
}

}  // namespace

Result<std::vector<RecentProject>> joined_recent_projects(const fs::path& data_dir,
                                                          const state::LocalProjectCatalog& catalog) {
    std::vector<RecentProject> file_entries = recents::load_recents(data_dir);
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(catalog_unavailable_error(catalog));
    auto entries = (*repository)->list_project_entries();
    if (!entries) return std::unexpected(map_repository_error(entries.error()));
    std::set<std::string> catalog_locations;
    for (const repo::ProjectCatalogEntry& entry : *entries) catalog_locations.insert(resolved_or_stored(entry.path));
    auto legacy = repo::list_legacy_import_sources(**repository);
    if (!legacy) return std::unexpected(map_repository_error(legacy.error()));
    std::set<std::string> legacy_sources;
    for (const fs::path& source : *legacy) legacy_sources.insert(resolved_or_stored(source));

    std::vector<RecentProject> joined;
    joined.reserve(entries->size() + file_entries.size());
    for (const repo::ProjectCatalogEntry& entry : *entries) {
        RecentProject listed = from_catalog(entry);
        // A vanished project in a scratch location was a throwaway, not a
        // project the user lost.
        if (!listed.available && is_disposable_location(entry.path)) continue;
        joined.push_back(std::move(listed));
    }
    for (RecentProject& entry : file_entries) {
        const std::string key = types::normalize_project_source_path(entry.path).native();
        if (catalog_locations.contains(key) || legacy_sources.contains(key)) continue;
        entry.project_id.reset();
        entry.available = location_exists(entry.path);
        if (!entry.available && is_disposable_location(entry.path)) continue;
        joined.push_back(std::move(entry));
    }
    return joined;
}

runtime::Task<Result<std::vector<RecentProject>>> load_joined_recent_projects(platform::AppHandle* app) {
    if (app == nullptr) co_return std::unexpected(TavikError::internal("project list without an application"));
    auto data_dir = data_dir_of(app);
    if (!data_dir) co_return std::unexpected(std::move(data_dir.error()));
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(*app);
    co_return joined_recent_projects(*data_dir, catalog);
}

runtime::Task<Result<std::vector<RecentProject>>> get_recent_projects(platform::AppHandle* app) {
    co_return co_await load_joined_recent_projects(app);
}

runtime::Task<Result<void>> forget_recent_project(platform::AppHandle* app, std::string path) {
    if (app == nullptr) co_return std::unexpected(TavikError::internal("forget_recent_project without an application"));
    auto data_dir = data_dir_of(app);
    if (!data_dir) co_return std::unexpected(std::move(data_dir.error()));
    const bool removed = co_await recents::remove_recent(std::move(*data_dir), path);
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(*app);
    auto repository = catalog.repository();
    if (repository) {
        auto entries = (*repository)->list_project_entries();
        if (!entries) co_return std::unexpected(map_repository_error(entries.error()));
        for (const repo::ProjectCatalogEntry& entry : *entries) {
            if (!same_location(entry.path, path)) continue;
            auto forgotten = (*repository)->forget_project(entry.record.id);
            if (!forgotten) co_return std::unexpected(map_repository_error(forgotten.error()));
            co_return Result<void>{};
        }
    }
    if (removed) co_return Result<void>{};
    co_return std::unexpected(TavikError::edit_rejected(fmt::format("no project listed at {}", path)));
}

runtime::Task<Result<void>> forget_missing_project(platform::AppHandle* app, std::string project_id) {
    auto id = types::project_model::ProjectId::parse(project_id);
    if (!id) co_return std::unexpected(TavikError::edit_rejected(fmt::format("invalid project id: {}", id.error())));
    if (app == nullptr) {
        co_return std::unexpected(TavikError::internal("forget_missing_project without an application"));
    }
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(*app);
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(catalog_unavailable_error(catalog));
    auto forgotten = (*repository)->forget_missing_project(*id);
    if (!forgotten) co_return std::unexpected(map_repository_error(forgotten.error()));
    co_return Result<void>{};
}

runtime::Task<Result<void>> clear_recent_projects(platform::AppHandle* app) {
    auto data_dir = data_dir_of(app);
    if (!data_dir) co_return std::unexpected(std::move(data_dir.error()));
    co_await recents::clear_recents(std::move(*data_dir));
    co_return Result<void>{};
}

}  // namespace tavik::commands::project
