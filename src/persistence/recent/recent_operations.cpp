// The operations on one listed project: the open project's name and
// settings, and a project folder's rename and move to the Trash.

#include <sys/stat.h>

#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "persistence/dirs.hpp"
#include "persistence/open/new_open_support.hpp"
#include "persistence/project_id.hpp"
#include "server/project_sync.hpp"
#include "persistence/sync/project_sync_team_settings.hpp"
#include "persistence/recent/recent.hpp"
#include "commands/home_parked_project.hpp"
#include "platform/app_handle.hpp"
#include "platform/trash.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "types/project_path.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
namespace recents = state::recent_projects;
namespace repo = state::local_project_repository;
using types::project_model::ProjectId;

json::UtcDateTime now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The open project's document with one change applied, installed under the
// lifecycle lock once the team queue (for a team project) accepted it.
template <class Change>
runtime::Task<Result<void>> change_open_project(platform::AppHandle* app, state::ProjectSession& session,
                                                std::string_view reason, Change change) {
    state::app::AppState& state = session.state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    auto id = co_await active_project_id(session);
    if (!id) co_return std::unexpected(std::move(id.error()));
    types::ProjectState copy;
    {
        auto project = co_await state.project.project.read();
        copy = *project;
    }
    change(copy);
    copy.project_info.modified_at = now_utc();

    if (app == nullptr) co_return std::unexpected(TavikError::internal("project change without an application"));
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(*app);
    auto team = active_project_is_team(catalog, *id);
    if (!team) co_return std::unexpected(std::move(team.error()));
    if (*team) {
        if (auto queued = queue_team_project_settings(catalog, *id, copy, reason); !queued) {
            co_return std::unexpected(std::move(queued.error()));
        }
    }
    {
        auto project = co_await state.project.project.write();
        *project = std::move(copy);
        project->is_dirty = true;
    }
    co_await state.project.dirty->mark_project_header();
    co_await state.project.dirty->mark_meta();
    if (*team) project_sync::spawn_project_sync_flush(*app, state);
    co_return Result<void>{};
}

// The first catalogue entry recorded at the same location as `path`.
Result<std::optional<repo::ProjectCatalogEntry>> catalog_entry_at(repo::SqliteProjectRepository& repository,
                                                                  const fs::path& path) {
    auto entries = repository.list_project_entries();
    if (!entries) return std::unexpected(map_repository_error(entries.error()));
    for (repo::ProjectCatalogEntry& entry : *entries) {
        if (same_location(entry.path, path)) return std::optional(std::move(entry));
    }
    return std::optional<repo::ProjectCatalogEntry>{};
}

// Whether any window of the process has the project at `path` open, or has
// it parked behind Home; the caller's own window is one of them. A folder
// renamed or trashed under another window would take that window's next
// save into a path that no longer exists.
runtime::Task<bool> held_by_any_window(platform::AppHandle* app, const state::ProjectSession& caller, fs::path path) {
    if (co_await is_open_project(caller, path)) co_return true;
    if (app == nullptr) co_return false;
    if (auto sessions = app->managed().get<state::ProjectSessions>()) {
        for (const auto& [label, session] : sessions->windows()) {
            if (co_await is_open_project(*session, path)) co_return true;
        }
    }
    std::optional<home_parked_project::HomeParkedProject> parked = *home_parked_project::PARKED.lock();
    if (!parked) co_return false;
    if (parked->path && same_location(*parked->path, path)) co_return true;
    if (parked->project_id) {
        const std::optional<std::string> id = read_project_id_blocking(types::normalize_project_source_path(path));
        if (id && *id == *parked->project_id) co_return true;
    }
    co_return false;
}

bool valid_folder_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.front() != '.';
}

}  // namespace

runtime::Task<Result<ProjectId>> active_project_id(const state::ProjectSession& session) {
    auto id = co_await session.state().project.project_id.read();
    if (!*id) co_return std::unexpected(TavikError::edit_rejected("No project is open"));
    co_return **id;
}

Result<bool> active_project_is_team(const state::LocalProjectCatalog& catalog, const ProjectId& project_id) {
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(catalog_unavailable_error(catalog));
    auto entries = (*repository)->list_project_entries();
    if (!entries) return std::unexpected(map_repository_error(entries.error()));
    for (const repo::ProjectCatalogEntry& entry : *entries) {
        if (entry.record.id == project_id) return entry.ownership.team() != nullptr;
    }
    return std::unexpected(TavikError(
        error_kind::ProjectRepository{fmt::format("active project {} is not registered", project_id.to_string())}));
}

runtime::Task<bool> is_open_project(const state::ProjectSession& session, fs::path path) {
    state::app::AppState& state = session.state();
    {
        auto open = co_await state.project.project_open.read();
        if (!*open) co_return false;
    }
    std::optional<std::string> file_path;
    {
        auto project = co_await state.project.project.read();
        file_path = project->project_info.file_path;
    }
    if (!file_path) co_return false;
    auto entry = types::WorkspaceEntryPath::parse(std::string_view(*file_path));
    if (!entry) co_return false;
    co_return same_location(entry->root_path(), path);
}

bool same_location(const fs::path& a, const fs::path& b) {
    if (types::same_path_components(a.native(), b.native())) return true;
    std::error_code ec;
    const fs::path real_a = fs::canonical(a, ec);
    if (ec) return false;
    const fs::path real_b = fs::canonical(b, ec);
    if (ec) return false;
    return real_a == real_b;
}

Result<DeleteTarget> delete_target(const fs::path& path) {
    const fs::path folder = types::normalize_project_source_path(path);
    struct stat seen {};
    if (::stat(folder.c_str(), &seen) != 0) return DeleteTarget{folder, false};
    if (is_project_directory(folder)) return DeleteTarget{folder, true};
    return std::unexpected(
        TavikError::edit_rejected(fmt::format("{} is not a Tavik project folder", utils::lossy_utf8(path.native()))));
}

runtime::Task<Result<types::ProjectSettings>> update_project_settings(platform::AppHandle* app,
                                                                      std::shared_ptr<state::ProjectSession> session,
                                                                      std::string name,
                                                                      types::ProjectSettings settings) {
    auto change = [&name, &settings](types::ProjectState& project) {
        project.project_info.name = name;
        project.project_settings = settings;
    };
    auto changed = co_await change_open_project(app, *session, "updated", change);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    co_return std::move(settings);
}

runtime::Task<Result<std::string>> update_project_name(platform::AppHandle* app,
                                                       std::shared_ptr<state::ProjectSession> session,
                                                       std::string name) {
    std::string trimmed(utils::trim_unicode_space(name));
    if (trimmed.empty()) co_return std::unexpected(TavikError::edit_rejected("Project name cannot be empty"));
    auto change = [&trimmed](types::ProjectState& project) { project.project_info.name = trimmed; };
    auto changed = co_await change_open_project(app, *session, "renamed", change);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    co_return std::move(trimmed);
}

runtime::Task<Result<std::string>> rename_project_folder_with(ListOperationContext context,
                                                              std::shared_ptr<state::ProjectSession> session,
                                                              std::string path, std::string new_name) {
    const std::string name(utils::trim_unicode_space(new_name));
    if (!valid_folder_name(name)) {
        co_return std::unexpected(TavikError::edit_rejected(
            "a project name cannot be empty, contain a path separator, or start with a dot"));
    }
    if (co_await held_by_any_window(context.app, *session, path)) {
        co_return std::unexpected(TavikError::edit_rejected("close the project before renaming it"));
    }
    const auto parent = types::path_parent(path);
    if (!parent || types::path_name(path) == std::nullopt) {
        co_return std::unexpected(TavikError::edit_rejected("a project at the filesystem root cannot be renamed"));
    }
    const fs::path source(path);
    const fs::path target = fs::path(std::string(*parent)) / name;
    if (types::same_path_components(target.native(), source.native())) co_return std::move(path);

    // The look gives the clear message for the common case; the exclusive
    // rename below settles a name taken after it.
    struct stat seen {};
    if (::lstat(target.c_str(), &seen) == 0) {
        co_return std::unexpected(TavikError::edit_rejected(fmt::format("'{}' already exists here", name)));
    }
    if (auto renamed = utils::rename_noreplace(source, target); !renamed) {
        if (renamed.error() == std::errc::file_exists || renamed.error() == std::errc::directory_not_empty) {
            co_return std::unexpected(TavikError::edit_rejected(fmt::format("'{}' already exists here", name)));
        }
        co_return std::unexpected(
            TavikError::io(fmt::format("rename project folder: {}", os_error_text(renamed.error().value()))));
    }

    if (context.catalog) {
        if (auto repository = context.catalog->repository()) {
            auto entry = catalog_entry_at(**repository, source);
            if (!entry) co_return std::unexpected(std::move(entry.error()));
            if (*entry) {
                const ProjectId id = (*entry)->record.id;
                auto moved = (*repository)->relocate_project(id, (*entry)->path, target);
                if (!moved) co_return std::unexpected(map_repository_error(moved.error()));
                auto named = (*repository)->set_project_display_name(id, name);
                if (!named) co_return std::unexpected(map_repository_error(named.error()));
            }
        }
    }
    if (!context.data_dir) co_return std::unexpected(TavikError::io(std::move(context.data_dir.error())));
    std::string target_text = utils::lossy_utf8(target.native());
    co_await recents::rename_recent(std::move(*context.data_dir), path, target_text, name);
    co_return std::move(target_text);
}

runtime::Task<Result<void>> delete_project_to_trash_with(ListOperationContext context,
                                                         std::shared_ptr<state::ProjectSession> session,
                                                         std::string path) {
    auto target = delete_target(path);
    if (!target) co_return std::unexpected(std::move(target.error()));
    if (co_await held_by_any_window(context.app, *session, target->folder)) {
        co_return std::unexpected(TavikError::edit_rejected("close the project before deleting it"));
    }
    // Everything that can refuse is asked before the folder moves, and the
    // entries are forgotten only after it moved: a refused move leaves the
    // project listed where it still is.
    std::shared_ptr<repo::SqliteProjectRepository> repository;
    std::optional<repo::ProjectCatalogEntry> entry;
    if (context.catalog) {
        if (auto opened = context.catalog->repository()) {
            repository = std::move(*opened);
            auto found = catalog_entry_at(*repository, target->folder);
            if (!found) co_return std::unexpected(std::move(found.error()));
            entry = std::move(*found);
        }
    }
    if (!context.data_dir) co_return std::unexpected(TavikError::io(std::move(context.data_dir.error())));

    if (target->exists) {
        TrashMover trash = context.trash ? context.trash : TrashMover(&platform::move_to_trash);
        auto move = [trash = std::move(trash), folder = target->folder] { return trash(folder); };
        std::expected<void, std::string> moved;
        try {
            moved = co_await runtime::spawn_blocking(std::move(move));
        } catch (const std::exception& e) {
            co_return std::unexpected(TavikError::io(fmt::format("trash task: {}", e.what())));
        }
        if (!moved) {
            co_return std::unexpected(TavikError::io(fmt::format("move {} to the operating system Trash: {}",
                                                                 utils::lossy_utf8(target->folder.native()),
                                                                 moved.error())));
        }
    }
    if (entry) {
        auto forgotten = repository->forget_project(entry->record.id);
        if (!forgotten) co_return std::unexpected(map_repository_error(forgotten.error()));
    }
    (void)co_await recents::remove_recent(std::move(*context.data_dir), path);
    co_return Result<void>{};
}

namespace {

ListOperationContext context_of(platform::AppHandle* app) {
    ListOperationContext context;
    context.app = app;
    context.data_dir = recents::instance_data_dir(app);
    if (app != nullptr) context.catalog = state::LocalProjectCatalog::for_app(*app);
    return context;
}

}  // namespace

runtime::Task<Result<std::string>> rename_project_folder(platform::AppHandle* app,
                                                         std::shared_ptr<state::ProjectSession> session,
                                                         std::string path, std::string new_name) {
    ListOperationContext context = context_of(app);
    co_return co_await rename_project_folder_with(std::move(context), std::move(session), std::move(path),
                                                  std::move(new_name));
}

runtime::Task<Result<void>> delete_project_to_trash(platform::AppHandle* app,
                                                    std::shared_ptr<state::ProjectSession> session,
                                                    std::string path) {
    ListOperationContext context = context_of(app);
    co_return co_await delete_project_to_trash_with(std::move(context), std::move(session), std::move(path));
}

}  // namespace tavik::commands::project
