#include "commands/project/bulk_migration.hpp"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include "persistence/convert/bulk_migration_discovery.hpp"
#include "commands/project/convert_legacy_import.hpp"
#include "persistence/convert/bulk_migration_workspace.hpp"
#include "persistence/open/new_managed.hpp"
#include "persistence/project_support.hpp"
#include "ipc/bind.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "state/recent_projects.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

runtime::Task<Result<ProjectMigrationItemResult>> migrate_one(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state, fs::path path,
    std::optional<json::UtcDateTime> recent_opened_at,
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository,
    std::optional<media::ImportFolderMode> mode) {
    if (holds_workspace_entry(path)) {
        auto managed = managed_videos_dir::resolve();
        if (!managed) co_return std::unexpected(std::move(managed.error()));
        fs::path target_root = *managed / "Tavik";
        co_return co_await migrate_workspace(std::move(path), std::move(target_root), std::move(repository),
                                             recent_opened_at, mode);
    }
    if (standalone_legacy_kind(path)) {
        std::string legacy_path = display(path);
        auto outcome = co_await convert_legacy_to_workspace_detailed_with_recent_opened_at(
            *app, *state, std::move(legacy_path), recent_opened_at);
        if (!outcome) co_return std::unexpected(std::move(outcome.error()));
        co_return ProjectMigrationItemResult{
            display(path),
            outcome->created ? ProjectMigrationItemStatus::Imported : ProjectMigrationItemStatus::AlreadyMigrated,
            outcome->project_id.to_string(),
            display(outcome->project_dir),
            std::nullopt,
            {}};
    }
    co_return std::unexpected(TavikError::io("unsupported migration source: " + display(path)));
}

std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& path : paths) out += (out.empty() ? "" : ", ") + path;
    return out;
}

}  // namespace

runtime::AsyncMutex& migration_gate() {
    static runtime::AsyncMutex gate;
    return gate;
}

std::optional<fs::path> normalize_source_path(const std::string& path) {
    const fs::path normalized = types::normalize_project_source_path(fs::path(path));
    std::error_code ec;
    fs::path canonical = fs::canonical(normalized, ec);
    if (ec) return std::nullopt;
    return canonical;
}

runtime::Task<Result<BulkProjectMigrationReport>> migrate_sources_inner(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state, std::vector<MigrationSource> sources,
    std::optional<media::ImportFolderMode> mode) {
    if (sources.size() > kMigrationBatchLimit) {
        co_return std::unexpected(
            TavikError::io("migration batch exceeds " + std::to_string(kMigrationBatchLimit) + " items"));
    }
    auto gate = co_await migration_gate().lock();
    auto repository = state::LocalProjectCatalog::for_app(*app).repository();
    if (!repository) co_return std::unexpected(TavikError(error_kind::ProjectRepository{repository.error()}));

    std::set<std::string> seen;
    std::vector<ProjectMigrationItemResult> results;
    for (auto& source : sources) {
        const fs::path resolved = normalize_source_path(source.path).value_or(fs::path(source.path));
        std::string key = display(resolved);
        if (!seen.insert(key).second) continue;
        auto item = co_await migrate_one(app, state, resolved, source.recent_opened_at, *repository, mode);
        if (item) {
            results.push_back(std::move(*item));
        } else {
            log::warn(kBulkMigrationLogTarget, "project migration failed",
                      {{"source", key}, {"error", item.error().to_string()}});
            results.push_back({std::move(key), ProjectMigrationItemStatus::Failed, std::nullopt, std::nullopt,
                               item.error().to_string(), {}});
        }
    }
    co_return make_migration_report(std::move(results));
}

runtime::Task<Result<BulkProjectMigrationReport>> migrate_projects_bulk(platform::AppHandle* app,
                                                                        std::shared_ptr<state::ProjectSession> session,
                                                                        std::vector<std::string> source_paths,
                                                                        std::optional<media::ImportFolderMode> mode) {
    // Referencing the media where they lie is what a migration without a
    // mode does.
    if (mode == media::ImportFolderMode::Reference) mode.reset();
    log::info(kBulkMigrationLogTarget, "migrate_projects_bulk",
              {{"source_paths", joined(source_paths)},
               {"mode", !mode ? "none" : *mode == media::ImportFolderMode::Copy ? "copy" : "move"}});
    std::vector<MigrationSource> sources;
    sources.reserve(source_paths.size());
    for (auto& path : source_paths) sources.push_back({std::move(path), std::nullopt});
    co_return co_await migrate_sources_inner(app, session->shared_state(), std::move(sources), mode);
}

runtime::Task<Result<BulkProjectMigrationReport>> migrate_recent_projects(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session) {
    log::info(kBulkMigrationLogTarget, "migrate_recent_projects", {});
    auto data_dir = state::recent_projects::instance_data_dir(app);
    if (!data_dir) co_return std::unexpected(TavikError::io(data_dir.error()));
    std::vector<MigrationSource> sources;
    for (auto& entry : state::recent_projects::load_recents(*data_dir)) {
        struct ::stat info {};
        if (::stat(entry.path.c_str(), &info) != 0) continue;
        sources.push_back({std::move(entry.path), entry.last_opened});
    }
    co_return co_await migrate_sources_inner(app, session->shared_state(), std::move(sources), std::nullopt);
}

Result<void> register_migration_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "discover_project_migrations", &discover_project_migrations,
                                       ipc::arg::app("appHandle"), ipc::arg::json<std::vector<std::string>>("roots"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "migrate_projects_bulk", &migrate_projects_bulk,
                                       ipc::arg::app("appHandle"), ipc::arg::session("state"),
                                       ipc::arg::json<std::vector<std::string>>("sourcePaths"),
                                       ipc::arg::optional<media::ImportFolderMode>("mode"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "migrate_recent_projects", &migrate_recent_projects,
                             ipc::arg::app("appHandle"), ipc::arg::session("state"));
}

}  // namespace tavik::commands::project
