#pragma once
// Migrating a batch of older projects into the catalogue in one call: the
// paths the page chose, or every project of the recent-projects list that
// still exists. Each workspace folder goes to workspace migration, each
// legacy file to the legacy conversion; one failure never stops the batch,
// and only one batch runs at a time in the process.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/import_folder_mode.hpp"
#include "persistence/convert/bulk_migration_records.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

inline constexpr std::size_t kMigrationBatchLimit = 10000;

struct MigrationSource {
    std::string path;  // as received
    std::optional<json::UtcDateTime> recent_opened_at;
};

// Held by whoever runs a migration batch; created on first use.
runtime::AsyncMutex& migration_gate();

// The canonical folder or file a source names (an entry file names its
// folder); none when it cannot be resolved.
std::optional<std::filesystem::path> normalize_source_path(const std::string& path);

runtime::Task<Result<BulkProjectMigrationReport>> migrate_sources_inner(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> state, std::vector<MigrationSource> sources,
    std::optional<media::ImportFolderMode> mode);

runtime::Task<Result<BulkProjectMigrationReport>> migrate_projects_bulk(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::vector<std::string> source_paths,
    std::optional<media::ImportFolderMode> mode);

runtime::Task<Result<BulkProjectMigrationReport>> migrate_recent_projects(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session);

// Binds `discover_project_migrations`, `migrate_projects_bulk` and
// `migrate_recent_projects`.
Result<void> register_migration_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
