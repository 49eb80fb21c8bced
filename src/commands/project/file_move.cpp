#include "commands/project/file_move.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "ai_studio/workspace_paths.hpp"
#include "bridge/workspace_split.hpp"
#include "persistence/active_root.hpp"
#include "persistence/ai_studio/ai_studio_refs_io.hpp"
#include "persistence/dirs.hpp"
#include "persistence/media/import.hpp"
#include "persistence/media/media_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "persistence/media/media_audit.hpp"
#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/project_watcher.hpp"
#include "state/undo_action.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/utf8.hpp"
#include "tavik-mlt/gates.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::file_move";
constexpr int kMaxMoveAttempts = 1000;
constexpr std::string_view kBusyHere =
    "This Tavik process is updating this project. Wait for the current operation to finish, then try again.";

std::unexpected<TavikError> rejected(std::string text) {
    return std::unexpected(TavikError::edit_rejected(std::move(text)));
}

bool lies_under(const fs::path& path, const fs::path& root) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), root.native(), rest);
}

bool already_exists(const std::error_code& ec) {
    return ec == std::errc::file_exists || ec == std::errc::directory_not_empty;
}

// The rename itself, on the blocking pool: none when it happened, else the
// system error; a task that died is reported apart.
struct RenameOutcome {
    std::optional<std::error_code> error;
};

runtime::Task<Result<RenameOutcome>> rename_off_runtime(fs::path from, fs::path to) {
    auto work = [from = std::move(from), to = std::move(to)]() -> RenameOutcome {
        // Never while the engine is opening the file by its old name.
        auto renamed = mlt::with_sources_unopened([&] { return utils::rename_noreplace(from, to); });
        if (renamed) return {};
        return {renamed.error()};
    };
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(TavikError::internal(std::string("move task failed: ") + e.what()));
    }
}

}  // namespace

fs::path without_trailing_separator(fs::path path) {
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

runtime::Task<Result<fs::path>> canonical_entry_parent(fs::path canonical_root, fs::path path) {
    path = without_trailing_separator(std::move(path));
    const fs::path parent = path.parent_path();
    if (!path.has_filename() || parent.empty()) co_return rejected("Path has no parent");
    std::error_code ec;
    fs::path canonical = fs::canonical(parent, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, "parent path unreadable: " + error_text(ec)));
    if (!lies_under(canonical, canonical_root)) co_return rejected("Path must stay inside the project root");
    co_return canonical;
}

runtime::Task<Result<bool>> rebind_project_entry_or_rollback(fs::path root, fs::path source, fs::path target) {
    auto step = [root, source, target] { return media_bin_index::rebind(root, source, target); };
    Result<void> rebound = co_await runtime::spawn_blocking(std::move(step));
    if (rebound) co_return false;
    auto back = utils::rename_noreplace(target, source);
    if (back) co_return std::unexpected(std::move(rebound.error()));
    log::error(kLog, "MediaBin index rebind failed and filesystem rollback also failed",
               {{"index_error", rebound.error().to_string()},
                {"rollback_error", error_text(back.error())},
                {"source", source.string()},
                {"target", target.string()}});
    co_return true;
}

runtime::Task<Result<std::optional<fs::path>>> move_entry_committed(fs::path root, fs::path canonical_root,
                                                                    fs::path source, fs::path destination_folder) {
    source = without_trailing_separator(std::move(source));
    if (path_traverses_sidecar(source) || path_traverses_sidecar(destination_folder)) {
        co_return rejected("Cannot move into or out of the .tavik sidecar");
    }
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(source, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, "source not found: " + error_text(ec)));
    auto parent = co_await canonical_entry_parent(canonical_root, source);
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    const fs::path destination = fs::canonical(destination_folder, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, "destination not found: " + error_text(ec)));
    if (!lies_under(destination, canonical_root)) co_return rejected("Move must stay inside the project root");
    if (!fs::is_directory(destination, ec)) co_return rejected("Destination is not a directory");
    if (utils::same_path_components(parent->native(), destination.native())) co_return std::nullopt;
    if (fs::is_directory(own)) {
        const fs::path canonical_source = fs::canonical(source, ec);
        if (ec) co_return std::unexpected(TavikError::from_io(ec, "source not found: " + error_text(ec)));
        if (lies_under(destination, canonical_source)) co_return rejected("Cannot move a folder into itself");
    }
    if (!source.has_filename()) co_return rejected("Source path has no file name");
    const std::string name = utils::lossy_utf8(source.filename().native());

    std::optional<fs::path> moved_to;
    for (int attempt = 0; attempt < kMaxMoveAttempts && !moved_to; ++attempt) {
        auto candidate = import::unique_destination_in_dir(destination, name);
        if (!candidate) co_return std::unexpected(std::move(candidate.error()));
        state::stamp_project_self_write(source);
        state::stamp_project_self_write(*candidate);
        auto renamed = co_await rename_off_runtime(source, *candidate);
        if (!renamed) co_return std::unexpected(std::move(renamed.error()));
        if (!renamed->error) {
            moved_to = std::move(*candidate);
        } else if (!already_exists(*renamed->error)) {
            co_return std::unexpected(TavikError::from_io(*renamed->error, "move failed: " + error_text(*renamed->error)));
        }
        // Taken since the name was chosen: choose again.
    }
    if (!moved_to) co_return std::unexpected(TavikError::io("Too many name collisions in destination folder"));

    auto degraded = co_await rebind_project_entry_or_rollback(root, source, *moved_to);
    if (!degraded) co_return std::unexpected(std::move(degraded.error()));
    if (*degraded) media_audit::record("bin-move-index-degraded", source, "committed_to=" + moved_to->string());
    media_audit::record("bin-move", source, "to=" + moved_to->string());
    co_return moved_to;
}

runtime::Task<void> persist_media_index_after_move(state::app::AppState& state) {
    const auto failed = [](const TavikError& error) {
        log::warn(kLog, "media index write after a bin move failed", {{"error", error.to_string()}});
    };
    std::optional<types::ProjectState> copy;
    Result<ai_studio::WorkspacePaths> paths = std::unexpected(TavikError::internal("unset"));
    {
        auto project = co_await state.project.project.read();
        paths = ai_studio::workspace_paths(*project);
        if (paths) copy = *project;
    }
    if (!paths) {
        failed(paths.error());
        co_return;
    }
    std::optional<state::app::ProjectStorageMode> mode;
    {
        auto stored = co_await state.project.storage_mode.read();
        mode = *stored;
    }
    auto lock = try_workspace_lifecycle_lock(paths->root);
    if (!lock) {
        failed(lock.error());
        co_return;
    }
    if (!*lock) {
        failed(TavikError::edit_rejected(std::string(kBusyHere)));
        co_return;
    }
    // The index and the entry are this window's own writes: the folder's
    // watcher must not offer them to the page as changes from outside.
    fs::path index_path = bridge::workspace_media_index_path(paths->root);
    fs::path entry_path = bridge::workspace_main_path(paths->root);
    co_await stamp_self_write(state, std::move(index_path));
    co_await stamp_self_write(state, std::move(entry_path));
    auto synced = co_await sync_media_index_atomic_locked(paths->root, *copy, **lock, mode);
    if (!synced) failed(synced.error());
}

runtime::Task<Result<void>> move_project_file(std::shared_ptr<state::ProjectSession> session, std::string source_path,
                                              std::string dest_folder) {
    const log::Span span(log::Level::info, std::string(kLog), "move_project_file",
                         {{"sourcePath", source_path}, {"destFolder", dest_folder}});
    state::app::AppState& app = session->state();
    auto lifecycle = co_await app.project.lifecycle->lock();
    const fs::path source(source_path);
    std::optional<fs::path> moved_to;
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(app);
        state::UndoStack* stack = &locks.history();
        if (path_traverses_sidecar(source) || path_traverses_sidecar(fs::path(dest_folder))) {
            co_return rejected("Cannot move into or out of the .tavik sidecar");
        }
        const std::optional<std::string> root = co_await media_actions::active_project_root(app);
        if (!root) co_return rejected("No active project");
        std::error_code ec;
        fs::path canonical_root = fs::canonical(*root, ec);
        if (ec) co_return std::unexpected(TavikError::from_io(ec, "project root unreadable: " + error_text(ec)));
        const fs::path root_path(*root);
        const fs::path destination(dest_folder);
        auto moved = co_await move_entry_committed(root_path, canonical_root, source, destination);
        if (!moved) co_return std::unexpected(std::move(moved.error()));
        if (!*moved) co_return Result<void>{};
        moved_to = std::move(**moved);
        {
            types::ProjectState* project = co_await locks.write_project();
            media_actions::update_project_media_paths(*project, source, *moved_to);
            project->is_dirty = true;
            locks.release_project();
        }
        state::UndoActions redo{state::undo_action::MoveProjectEntry{source_path, moved_to->string()}};
        state::UndoActions undo{state::undo_action::MoveProjectEntry{moved_to->string(), source_path}};
        stack->record("Move Media", std::move(redo), std::move(undo));
    }
    co_await app.project.dirty->mark_media_index();
    co_await persist_media_index_after_move(app);
    co_return Result<void>{};
}

Result<void> register_file_move_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "move_project_file", &move_project_file, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("sourcePath"), ipc::arg::json<std::string>("destFolder"));
}

}  // namespace tavik::commands::project
