#include "persistence/convert/bulk_migration_workspace.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/workspace_split.hpp"
#include "persistence/convert/bulk_migration_copy.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "commands/project/describe_index.hpp"
#include "persistence/open/new_open_load.hpp"
#include "persistence/project_id.hpp"
#include "persistence/project_support.hpp"
#include "state/local_project_repository/legacy_import.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
using media::ImportFolderMode;
using state::local_project_repository::SqliteProjectRepository;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kMigrateWorkspaceLogTarget = "tavik_app_lib::commands::project::bulk_migration_workspace";

ProjectMigrationItemResult answer(const fs::path& source, ProjectMigrationItemStatus status, const ProjectId& id,
                                  const fs::path& target) {
    return {display(source), status, id.to_string(), display(target), std::nullopt, {}};
}

// Runs blocking `work` on the blocking pool; an escaping exception becomes
// Io "{label}: {what}", as a lost task would. Not a coroutine, like
// spawn_blocking: the work is owned by the task it hands over.
template <typename F>
auto on_blocking_pool(const char* label, F work) -> runtime::Task<std::invoke_result_t<F>> {
    auto guarded = [label = std::string(label), work = std::move(work)]() mutable -> std::invoke_result_t<F> {
        try {
            return work();
        } catch (const std::exception& e) {
            return std::unexpected(TavikError::io(label + ": " + e.what()));
        }
    };
    return runtime::spawn_blocking(std::move(guarded));
}

Result<void> checkpoint_at(const MigrationCheckpoint& checkpoint, std::string_view step) {
    return checkpoint ? checkpoint(step) : Result<void>{};
}

void remove_tree(const fs::path& folder, std::string_view label) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        log::warn(kMigrateWorkspaceLogTarget, "migration cleanup failed",
                  {{"path", display(folder)}, {"label", std::string(label)}, {"error", ec.message()}});
    }
}

// The first catalogue entry whose folder is `source`, compared after
// canonicalising it; entries that cannot be resolved are passed over.
Result<std::optional<ProjectId>> registered_here(SqliteProjectRepository& repository, const fs::path& source) {
    auto entries = repository.list_project_entries();
    if (!entries) return std::unexpected(repository_error(entries.error()));
    for (const auto& entry : *entries) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(entry.path, ec);
        if (!ec && canonical == source) return entry.record.id;
    }
    return std::nullopt;
}

// What the finishing steps hold on to while they run, for the cleanup.
struct Finish {
    fs::path source;
    fs::path target_root;
    fs::path staging;
    std::string folder_name;
    std::shared_ptr<SqliteProjectRepository> repository;
    std::optional<json::UtcDateTime> recent_opened_at;
    std::optional<ImportFolderMode> mode;
    std::optional<fs::path> stale_location;
    WorkspaceImportIdentity identity;
    MigrationCheckpoint checkpoint;

    std::optional<fs::path> final_folder;  // the cleanup target
    bool media_removed = false;            // the final folder holds the only copy
};

runtime::Task<Result<ProjectMigrationItemResult>> finish(Finish& run) {
    const bool media_copied = run.mode.has_value();
    if (!media_copied) {
        auto work = [dot = run.staging / ".tavik"] { return migrate_legacy_link_records(dot); };
        auto migrated = co_await on_blocking_pool("legacy link migration task", std::move(work));
        if (!migrated) co_return std::unexpected(std::move(migrated.error()));
    }
    auto rebase = [staging = run.staging, source = run.source, media_copied]() -> Result<std::vector<fs::path>> {
        auto moved = bridge::rebase_workspace_media_paths(staging, source, media_copied);
        if (!moved) {
            return std::unexpected(TavikError(error_kind::ProjectCorrupted{"rebase copied workspace: " +
                                                                           moved.error().display()}));
        }
        return std::move(*moved);
    };
    auto moved_paths = co_await on_blocking_pool("rebase task", std::move(rebase));
    if (!moved_paths) co_return std::unexpected(std::move(moved_paths.error()));

    auto staged = co_await load_by_kind(run.staging);
    if (!staged) co_return std::unexpected(std::move(staged.error()));
    auto id_text = co_await ensure_project_id_for_valid_workspace(run.staging, staged->storage_mode, staged->project);
    if (!id_text) co_return std::unexpected(std::move(id_text.error()));
    auto project_id = ProjectId::parse(*id_text);
    if (!project_id) {
        co_return std::unexpected(
            TavikError(error_kind::ProjectRepository{"created project_id is invalid: " + project_id.error()}));
    }

    auto final_folder = pick_unused_folder(run.target_root, run.folder_name);
    if (!final_folder) co_return std::unexpected(std::move(final_folder.error()));
    std::error_code ec;
    fs::rename(run.staging, *final_folder, ec);
    if (ec) {
        co_return std::unexpected(
            TavikError::io("finalize " + display(*final_folder) + ": " + os_error_text(ec.value())));
    }
    run.final_folder = *final_folder;
    for (const auto& relative : *moved_paths) {
        describe_index::rekey_describe_record(*final_folder, run.source / relative, *final_folder / relative);
    }
    auto reopened = co_await load_by_kind(*final_folder);
    if (!reopened) co_return std::unexpected(std::move(reopened.error()));

    std::vector<std::string> kept_files;
    if (run.mode == ImportFolderMode::Move) {
        auto remove = [source = run.source, copied = *final_folder]() -> Result<std::vector<std::string>> {
            auto kept = remove_moved_media(source, copied);
            if (!kept) {
                return std::unexpected(TavikError::io("remove moved media from " + display(source) + ": " + kept.error()));
            }
            return std::move(*kept);
        };
        // From here on the final folder may hold the only copy of a file.
        run.media_removed = true;
        auto kept = co_await on_blocking_pool("move cleanup task", std::move(remove));
        if (!kept) co_return std::unexpected(std::move(kept.error()));
        kept_files = std::move(*kept);
        if (!kept_files.empty()) {
            log::warn(kMigrateWorkspaceLogTarget, "moved media changed after the copy were left in the source",
                      {{"source", display(run.source)}, {"kept", std::to_string(kept_files.size())}});
        }
    }
    if (auto checked = checkpoint_at(run.checkpoint, "media removed"); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }

    std::optional<nlohmann::json> no_canvas_override;
    const utils::Uuid adopted_id = project_id->uuid();
    const fs::path adopted_root = *final_folder;
    auto adoption = co_await build_workspace_adoption_with_canvas(std::move(no_canvas_override), adopted_id,
                                                                  adopted_root, reopened->project);
    if (!adoption) co_return std::unexpected(std::move(adoption.error()));
    adoption->project.display_name = workspace_folder_name(*final_folder);
    adoption->project.last_opened_at = run.recent_opened_at;

    if (run.stale_location) {
        auto relocated = run.repository->relocate_project(*project_id, *run.stale_location, *final_folder);
        if (!relocated) co_return std::unexpected(repository_error(relocated.error()));
        run.final_folder.reset();
        auto item = answer(run.source, ProjectMigrationItemStatus::Imported, *project_id, *final_folder);
        item.kept_files = std::move(kept_files);
        co_return item;
    }

    state::local_project_repository::LegacyImportRequest request;
    request.import_key = run.identity.import_key;
    request.request_hash = run.identity.request_hash;
    request.source_path = run.source;
    request.source_hash = run.identity.request_hash;
    request.project = adoption->project;
    request.workspace_path = adoption->workspace_path;
    request.documents = std::move(adoption->documents);
    request.assets = std::move(adoption->assets);
    request.path_bindings = std::move(adoption->path_bindings);
    if (run.recent_opened_at) {
        request.catalog_metadata =
            state::local_project_repository::ProjectCatalogMetadata{adoption->project.display_name, *run.recent_opened_at};
    }
    auto imported = run.repository->import_legacy_project(request);
    if (!imported) co_return std::unexpected(repository_error(imported.error()));
    if (imported->created) {
        run.final_folder.reset();
        auto item = answer(run.source, ProjectMigrationItemStatus::Imported, imported->project_id, *final_folder);
        item.kept_files = std::move(kept_files);
        co_return item;
    }
    if (run.media_removed) {
        // Another import of this source won the race after our media left
        // the source: the folder we built is the only copy of them.
        run.final_folder.reset();
        co_return std::unexpected(TavikError::io("the source was imported before as project " +
                                                 imported->project_id.to_string() +
                                                 "; the moved media are kept unregistered at " +
                                                 display(*final_folder)));
    }
    fs::remove_all(*final_folder, ec);
    if (ec) {
        co_return std::unexpected(
            TavikError::io("clean duplicate import " + display(*final_folder) + ": " + os_error_text(ec.value())));
    }
    run.final_folder.reset();
    auto location = run.repository->resolve_project_location(imported->project_id);
    if (!location) co_return std::unexpected(repository_error(location.error()));
    co_return answer(run.source, ProjectMigrationItemStatus::AlreadyMigrated, imported->project_id,
                     location->value_or(run.source));
}

}  // namespace

runtime::Task<Result<ProjectMigrationItemResult>> migrate_workspace(
    fs::path source, fs::path target_root, std::shared_ptr<SqliteProjectRepository> repository,
    std::optional<json::UtcDateTime> recent_opened_at, std::optional<ImportFolderMode> mode,
    MigrationCheckpoint checkpoint) {
    // Is the source registered already?
    auto opened = co_await load_by_kind(source);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto here = registered_here(*repository, source);
    if (!here) co_return std::unexpected(std::move(here.error()));
    std::optional<ProjectId> own;
    if (auto stored = co_await read_project_id(source)) {
        if (auto parsed = ProjectId::parse(*stored)) own = *parsed;
    }
    std::optional<fs::path> stale_location;
    if (*here) {
        if (own && *own != **here) {
            co_return std::unexpected(
                TavikError(error_kind::ProjectIdentityMismatch{(*here)->to_string(), own->to_string()}));
        }
        co_return answer(source, ProjectMigrationItemStatus::AlreadyMigrated, **here, source);
    }
    if (own) {
        auto location = repository->resolve_project_location(*own);
        if (!location) co_return std::unexpected(repository_error(location.error()));
        if (*location) {
            std::error_code ec;
            if (fs::exists(**location, ec)) {
                co_return answer(source, ProjectMigrationItemStatus::AlreadyMigrated, *own, **location);
            }
            stale_location = **location;
        }
    }

    // Identity and earlier imports.
    auto identify = [source] { return workspace_import_identity(source); };
    auto identity = co_await on_blocking_pool("identity task", std::move(identify));
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    auto earlier = state::local_project_repository::resolve_legacy_import(*repository, identity->import_key);
    if (!earlier) co_return std::unexpected(repository_error(earlier.error()));
    if (*earlier) {
        auto location = repository->resolve_project_location(**earlier);
        if (!location) co_return std::unexpected(repository_error(location.error()));
        co_return answer(source, ProjectMigrationItemStatus::AlreadyMigrated, **earlier, location->value_or(source));
    }

    // The staging copy.
    std::error_code ec;
    fs::create_directories(target_root, ec);
    if (ec) {
        co_return std::unexpected(TavikError::io("create " + display(target_root) + ": " + os_error_text(ec.value())));
    }
    const std::string folder_name = workspace_folder_name(source);
    const fs::path staging = target_root / ("." + folder_name + ".tavik-import-" + utils::Uuid::v4().to_string());
    auto copy_dot = [from = source / ".tavik", to = staging / ".tavik"]() -> Result<void> {
        auto copied = copy_dir_recursive_blocking(from, to, false);
        if (!copied) return std::unexpected(TavikError::io("copy " + display(from) + ": " + copied.error()));
        return {};
    };
    Result<void> copied = co_await on_blocking_pool("copy task", std::move(copy_dot));
    if (copied && mode) {
        auto copy_media = [source, staging]() -> Result<void> {
            auto media = copy_workspace_media(source, staging);
            if (!media) return std::unexpected(TavikError::io("copy workspace media: " + media.error()));
            return {};
        };
        copied = co_await on_blocking_pool("copy media task", std::move(copy_media));
    }
    if (copied) copied = checkpoint_at(checkpoint, "copied");
    if (!copied) {
        // A half-filled staging folder holds nothing of value: the source is intact.
        remove_tree(staging, "migration staging folder");
        co_return std::unexpected(std::move(copied.error()));
    }

    Finish run{source,   target_root, staging, folder_name, std::move(repository), recent_opened_at, mode,
               stale_location, std::move(*identity), std::move(checkpoint), std::nullopt, false};
    auto finished = co_await finish(run);
    if (finished) co_return finished;
    if (run.final_folder && run.media_removed) {
        co_return std::unexpected(TavikError::io("the moved media are kept unregistered at " +
                                                 display(*run.final_folder) + ": " + finished.error().to_string()));
    }
    if (run.final_folder) {
        remove_tree(*run.final_folder, "migrated project folder");
    } else if (fs::exists(staging, ec)) {
        remove_tree(staging, "migration staging folder");
    }
    co_return finished;
}

}  // namespace tavik::commands::project
