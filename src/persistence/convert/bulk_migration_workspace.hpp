#pragma once
// Bringing one project folder into the managed projects folder and the
// catalogue: a complete copy of its `.tavik` is built in a hidden staging
// folder, adapted, renamed to a free name and registered. The media outside
// `.tavik` stay referenced in place (no mode), are copied ("copy"), or are
// copied and then removed from the source ("move"), a file that changed
// after it was copied staying where it is.
//
//   auto item = co_await migrate_workspace(src, managed / "Tavik", repo, {}, ImportFolderMode::Copy);

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "media/import_folder_mode.hpp"
#include "persistence/convert/bulk_migration_records.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {

// Called after the named step ("copied", "media removed") has finished;
// an error there fails the migration as that step's own failure would.
// Tests use it to fail or interleave at a chosen point; empty otherwise.
using MigrationCheckpoint = std::function<Result<void>(std::string_view step)>;

runtime::Task<Result<ProjectMigrationItemResult>> migrate_workspace(
    std::filesystem::path source, std::filesystem::path target_root,
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository,
    std::optional<json::UtcDateTime> recent_opened_at, std::optional<media::ImportFolderMode> mode,
    MigrationCheckpoint checkpoint = {});

}  // namespace tavik::commands::project
