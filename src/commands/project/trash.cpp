#include "commands/project/trash.hpp"

#include <algorithm>
#include <system_error>

#include "agent/tools/project_files_io.hpp"
#include "media/bin_state.hpp"
#include "persistence/active_root.hpp"
#include "sequence/sequence_edit.hpp"
#include "persistence/trash/trash_finalize.hpp"
#include "persistence/trash/trash_paths.hpp"
#include "persistence/trash/trash_registry.hpp"
#include "persistence/trash/trash_storage.hpp"
#include "persistence/trash/trash_validation.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "types/timeline_scans.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::trash {

namespace fs = std::filesystem;
using trash_queue::FinalizeProjectTrashResult;
using trash_queue::ProjectFileDeleteInspection;
using trash_queue::ProjectFileTrashResult;
using trash_queue::TrashQueueOperation;
using trash_storage::ProjectFileTrashBatch;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::trash";

std::unexpected<TavikError> rejected(std::string text) { return std::unexpected(TavikError::edit_rejected(std::move(text))); }

std::vector<fs::path> as_paths(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

bool touches_batch(const std::string& file, const ProjectFileTrashBatch& batch) {
    return std::any_of(batch.entries.begin(), batch.entries.end(), [&](const auto& e) {
        return trash_paths::same_logical_path(fs::path(file), e.original_path);
    });
}

// Blocking work off the async pool, its exceptions turned into an error.
template <class T, class F>
runtime::Task<Result<T>> blocking(F work, std::string_view what) {
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(TavikError::internal(std::string(what) + " task failed: " + e.what()));
    }
}

// The checks of a caller that names what it read of the first path.
Result<void> check_expectation(const fs::path& root, const std::vector<fs::path>& paths,
                               const DeleteExpectation& expectation) {
    namespace tools = agent_tools::project_files_io;
    if (paths.empty()) return rejected("missing delete path");
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    if (ec) return std::unexpected(TavikError::from_io(ec));
    std::string rest;
    if (!paths.front().is_absolute() || !utils::strip_path_prefix(paths.front().native(), canonical.native(), rest)) {
        return rejected("delete path left the project");
    }
    if (auto resolved = tools::resolve(canonical, utils::lossy_utf8(rest), false); !resolved) {
        return rejected(resolved.error());
    }
    const fs::path& first = paths.front();
    if (expectation.kind == DeleteExpectation::Kind::ModifiedStamp) {
        const fs::file_status status = fs::status(first, ec);
        if (ec) return std::unexpected(TavikError::from_io(ec));
        if (status.type() != fs::file_type::regular) return rejected("only a file can be deleted");
        const auto modified = fs::last_write_time(first, ec);
        if (ec) return std::unexpected(TavikError::from_io(ec));
        const auto system = std::chrono::file_clock::to_sys(modified);
        if (tools::modified_stamp(system) != expectation.value) {
            return rejected("file changed; read again before deleting");
        }
        return {};
    }
    auto text = tools::read_text(first);
    if (!text) return rejected(text.error());
    if (tools::digest(*text) != expectation.value) return rejected("file changed; read again before deleting");
    return {};
}

void drop_from_history(state::UndoStack& stack, const utils::Uuid& id) { stack.remove_project_file_trash(id); }

// One root's share of a finalisation: finalised by the window that has it
// open, retried later when another window has it, finalised without locks
// when no window has it.
runtime::Task<Result<trash_finalize::PassResult>> finalize_pending_root(
    const fs::path& root, const state::app::AppState& caller,
    const std::vector<std::shared_ptr<state::app::AppState>>& windows, json::UtcDateTime now) {
    // A project folder that no longer exists holds no trash work: without
    // this it would fail its pass and stay pending for ever.
    std::error_code missing;
    (void)fs::symlink_status(root, missing);
    if (missing == std::errc::no_such_file_or_directory) co_return trash_finalize::PassResult{};
    for (const auto& window : windows) {
        auto lifecycle = co_await window->project.lifecycle->lock();
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(*window);
        state::UndoStack* stack = &locks.history();
        const std::optional<std::string> open = co_await media_actions::active_project_root(*window);
        if (!open || !trash_paths::same_logical_path(fs::path(*open), root)) continue;
        if (window.get() != &caller) {
            trash_finalize::PassResult later;
            trash_finalize::retry_in_one_minute(later.next_expiry_ms, now);
            co_return later;
        }
        auto work = [root, now] { return trash_finalize::finalize_expired_in(root, now); };
        auto pass = co_await blocking<trash_finalize::PassResult>(std::move(work), "finalize media trash");
        if (pass) {
            for (const utils::Uuid& id : pass->finalized) drop_from_history(*stack, id);
        }
        co_return pass;
    }
    auto work = [root, now] { return trash_finalize::finalize_expired_in(root, now); };
    co_return co_await blocking<trash_finalize::PassResult>(std::move(work), "finalize media trash");
}

std::vector<std::shared_ptr<state::app::AppState>> open_windows(platform::AppHandle* app,
                                                                const std::shared_ptr<state::app::AppState>& caller) {
    std::vector<std::shared_ptr<state::app::AppState>> out;
    if (app != nullptr) {
        if (const auto sessions = app->managed().get<state::ProjectSessions>()) {
            for (const auto& [label, session] : sessions->windows()) {
                if (session) out.push_back(session->shared_state());
            }
        }
    }
    if (std::none_of(out.begin(), out.end(), [&](const auto& s) { return s == caller; })) out.push_back(caller);
    return out;
}

}  // namespace

json::UtcDateTime now(const platform::AppHandle* app) {
    if (app != nullptr) {
        if (const auto managed = app->managed().get<TrashClock>(); managed && managed->clock) return managed->clock();
    }
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

runtime::Task<Result<fs::path>> require_active_project_root(state::app::AppState& app) {
    const std::optional<std::string> root = co_await media_actions::active_project_root(app);
    if (!root) co_return rejected("No active directory project");
    co_return fs::path(*root);
}

runtime::Task<Result<ProjectFileDeleteInspection>> inspect_project_file_delete(
    std::shared_ptr<state::ProjectSession> session, std::vector<std::string> paths) {
    state::app::AppState& app = session->state();
    auto root = co_await require_active_project_root(app);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto work = [root = *root, sources = as_paths(paths)]() -> Result<std::vector<fs::path>> {
        std::error_code ec;
        const fs::path canonical = fs::canonical(root, ec);
        if (ec) return std::unexpected(trash_manifest::io_error("resolve active project root", ec));
        return trash_validation::validate_sources(canonical, sources);
    };
    auto targets = co_await blocking<std::vector<fs::path>>(std::move(work), "inspect media delete");
    if (!targets) co_return std::unexpected(std::move(targets.error()));
    ProjectFileDeleteInspection inspection;
    inspection.file_count = targets->size();
    auto project = co_await app.project.project.read();
    for (const types::MediaItem& item : project->media_items) {
        const bool below = std::any_of(targets->begin(), targets->end(), [&](const fs::path& t) {
            return trash_paths::same_logical_path(fs::path(item.file_path), t);
        });
        if (below && types::count_media_uses(project->sequences, item.id) > 0) ++inspection.in_use_count;
    }
    co_return inspection;
}

runtime::Task<Result<ProjectFileTrashResult>> trash_project_files(platform::AppHandle* app,
                                                                  std::shared_ptr<state::ProjectSession> session,
                                                                  std::vector<std::string> paths) {
    co_return co_await trash_project_files_checked_inner(app, session->shared_state(), std::move(paths), std::nullopt);
}

runtime::Task<Result<ProjectFileTrashResult>> trash_project_files_checked_inner(
    platform::AppHandle* app, std::shared_ptr<state::app::AppState> shared, std::vector<std::string> paths,
    std::optional<DeleteExpectation> expectation) {
    state::app::AppState& state = *shared;
    auto lifecycle = co_await state.project.lifecycle->lock();
    std::optional<ProjectFileTrashBatch> trashed;
    const json::UtcDateTime when = now(app);
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
        state::UndoStack* stack = &locks.history();
        auto root = co_await require_active_project_root(state);
        if (!root) co_return std::unexpected(std::move(root.error()));
        const std::vector<fs::path> sources = as_paths(paths);
        if (expectation) {
            auto check = [root = *root, sources, expected = *expectation] {
                return check_expectation(root, sources, expected);
            };
            auto checked = co_await blocking<void>(std::move(check), "check media delete");
            if (!checked) co_return std::unexpected(std::move(checked.error()));
        }
        types::ProjectState* project = co_await locks.write_project();
        const types::ProjectState snapshot = *project;
        auto quarantine = [root = *root, sources, when] { return trash_storage::quarantine_paths(root, sources, when); };
        auto batch = co_await blocking<ProjectFileTrashBatch>(std::move(quarantine), "media quarantine");
        if (!batch) co_return std::unexpected(std::move(batch.error()));
        trash_queue::mark_project_media_offline(project->media_items, *batch, true);
        project->is_dirty = true;
        const std::string reason = "project-file-trash";
        auto persisted = co_await media::bin_state::persist(state, *project, reason);
        if (!persisted) {
            auto restore = [b = *batch, when] { return trash_storage::restore_batch(b, when); };
            auto restored = co_await blocking<std::vector<fs::path>>(std::move(restore), "media restore");
            if (!restored) co_return std::unexpected(std::move(restored.error()));
            *project = snapshot;
            co_return std::unexpected(std::move(persisted.error()));
        }
        co_await state.project.dirty->mark_media_index();
        auto remember = [r = batch->project_root] { trash_registry::remember_pending_root(r); };
        co_await runtime::spawn_blocking(std::move(remember));
        state::UndoActions redo{state::undo_action::RequarantineTrash{*batch}};
        state::UndoActions undo{state::undo_action::RestoreTrash{*batch}};
        stack->record("Delete Media", std::move(redo), std::move(undo));
        trashed = std::move(*batch);
    }
    {
        auto cached = co_await state.project.media_by_id.write();
        std::erase_if(*cached, [&](const auto& entry) { return touches_batch(entry.second.file_path, *trashed); });
    }
    if (app != nullptr) trash_queue::emit_file_change(*app, *trashed, types::ProjectFilesChangeKind::Removed);
    co_return ProjectFileTrashResult{trashed->operation_id,
                                     trash_queue::unix_ms(when + trash_storage::kUndoPeriod)};
}

runtime::Task<Result<void>> restore_project_trash_operation(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            utils::Uuid operation_id) {
    state::app::AppState& state = session->state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    std::optional<ProjectFileTrashBatch> restored;
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
        state::UndoStack* stack = &locks.history();
        auto root = co_await require_active_project_root(state);
        if (!root) co_return std::unexpected(std::move(root.error()));
        const json::UtcDateTime when = now(app);
        auto restore = [root = *root, operation_id, when] {
            return trash_queue::restore_operation_in(root, operation_id, when);
        };
        auto batch = co_await blocking<ProjectFileTrashBatch>(std::move(restore), "media restore");
        if (!batch) co_return std::unexpected(std::move(batch.error()));
        types::ProjectState* project = co_await locks.write_project();
        const types::ProjectState snapshot = *project;
        trash_queue::mark_project_media_offline(project->media_items, *batch, false);
        project->is_dirty = true;
        const std::string reason = "project-file-restore";
        auto persisted = co_await media::bin_state::persist(state, *project, reason);
        if (!persisted) {
            auto again = [b = *batch, app] { return trash_storage::requarantine_batch(b, now(app)); };
            auto back = co_await blocking<std::vector<fs::path>>(std::move(again), "media requarantine");
            if (!back) co_return std::unexpected(std::move(back.error()));
            *project = snapshot;
            co_return std::unexpected(std::move(persisted.error()));
        }
        co_await state.project.dirty->mark_media_index();
        drop_from_history(*stack, operation_id);
        restored = std::move(*batch);
    }
    if (app != nullptr) trash_queue::emit_file_change(*app, *restored, types::ProjectFilesChangeKind::Created);
    co_return Result<void>{};
}

runtime::Task<Result<std::vector<TrashQueueOperation>>> list_project_trash_queue(
    std::shared_ptr<state::ProjectSession> session) {
    state::app::AppState& state = session->state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    auto root = co_await require_active_project_root(state);
    if (!root) co_return std::unexpected(std::move(root.error()));
    auto list = [root = *root] { return trash_queue::list_queue_in(root); };
    co_return co_await blocking<std::vector<TrashQueueOperation>>(std::move(list), "list media trash");
}

runtime::Task<Result<void>> permanently_delete_project_trash_operation(std::shared_ptr<state::ProjectSession> session,
                                                                       utils::Uuid operation_id) {
    state::app::AppState& state = session->state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
    state::UndoStack* stack = &locks.history();
    auto root = co_await require_active_project_root(state);
    if (!root) co_return std::unexpected(std::move(root.error()));
    state::UndoStack* history = &*stack;
    auto remove = [root = *root, operation_id, history] {
        return trash_queue::permanently_delete_operation_in(root, operation_id,
                                                            [&] { drop_from_history(*history, operation_id); });
    };
    auto deleted = co_await blocking<ProjectFileTrashBatch>(std::move(remove), "delete queued media");
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    co_return Result<void>{};
}

runtime::Task<Result<std::uint64_t>> empty_project_trash(std::shared_ptr<state::ProjectSession> session) {
    state::app::AppState& state = session->state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::take(state);
    state::UndoStack* stack = &locks.history();
    auto root = co_await require_active_project_root(state);
    if (!root) co_return std::unexpected(std::move(root.error()));
    state::UndoStack* history = &*stack;
    auto empty = [root = *root, history]() -> Result<std::uint64_t> {
        auto operations = trash_queue::list_queue_in(root);
        if (!operations) return std::unexpected(std::move(operations.error()));
        std::uint64_t deleted = 0;
        std::optional<TavikError> first;
        for (const TrashQueueOperation& operation : *operations) {
            const utils::Uuid id = operation.operation_id;
            auto removed = trash_queue::permanently_delete_operation_in(root, id, [&] { drop_from_history(*history, id); });
            if (removed) {
                ++deleted;
                continue;
            }
            log::warn(kLog, "empty project trash skipped an operation",
                      {{"error", removed.error().to_string()}, {"operation", id.to_string()}});
            if (!first) first = std::move(removed.error());
        }
        if (deleted == 0 && first) return std::unexpected(std::move(*first));
        return deleted;
    };
    co_return co_await blocking<std::uint64_t>(std::move(empty), "empty media trash");
}

runtime::Task<Result<FinalizeProjectTrashResult>> finalize_expired_project_trash(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session) {
    const json::UtcDateTime when = now(app);
    const std::shared_ptr<state::app::AppState> caller = session->shared_state();
    fs::path own_root;
    {
        auto lifecycle = co_await caller->project.lifecycle->lock();
        auto root = co_await require_active_project_root(*caller);
        if (!root) co_return std::unexpected(std::move(root.error()));
        own_root = std::move(*root);
    }
    auto load = [] { return trash_registry::load_for_pass(); };
    const trash_registry::PassStart start = co_await runtime::spawn_blocking(std::move(load));
    trash_registry::Roots roots = start.roots;
    roots.insert(own_root);
    const auto windows = open_windows(app, caller);
    trash_registry::Roots remaining;
    FinalizeProjectTrashResult result;
    for (const fs::path& root : roots) {
        auto pass = co_await finalize_pending_root(root, *caller, windows, when);
        if (!pass) {
            log::warn(kLog, "project trash pass failed", {{"error", pass.error().to_string()}, {"root", root.string()}});
            remaining.insert(root);
            trash_finalize::retry_in_one_minute(result.next_expiry_ms, when);
            continue;
        }
        result.finalized_count += pass->finalized.size();
        if (pass->next_expiry_ms) {
            remaining.insert(root);
            result.next_expiry_ms =
                result.next_expiry_ms ? std::min(*result.next_expiry_ms, *pass->next_expiry_ms) : *pass->next_expiry_ms;
        }
    }
    auto store = [start, remaining] { return trash_registry::store_after_pass(start, remaining); };
    if (auto stored = co_await blocking<void>(std::move(store), "store media trash roots"); !stored) {
        log::warn(kLog, "persist media trash roots after finalization failed", {{"error", stored.error().to_string()}});
    }
    if (remaining.empty()) result.next_expiry_ms.reset();
    co_return result;
}

Result<void> register_trash_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::app;
    using ipc::arg::json;
    using ipc::arg::session;
    Result<void> bound = ipc::bind_command(dispatcher, "inspect_project_file_delete", &inspect_project_file_delete,
                                           session("state"), json<std::vector<std::string>>("paths"));
    if (bound) bound = ipc::bind_command(dispatcher, "trash_project_files", &trash_project_files, app("appHandle"),
                                         session("state"), json<std::vector<std::string>>("paths"));
    if (bound) bound = ipc::bind_command(dispatcher, "restore_project_trash_operation", &restore_project_trash_operation,
                                         app("appHandle"), session("state"), json<utils::Uuid>("operationId"));
    if (bound) bound = ipc::bind_command(dispatcher, "list_project_trash_queue", &list_project_trash_queue,
                                         session("state"));
    if (bound) bound = ipc::bind_command(dispatcher, "finalize_expired_project_trash", &finalize_expired_project_trash,
                                         app("appHandle"), session("state"));
    if (bound) bound = ipc::bind_command(dispatcher, "permanently_delete_project_trash_operation",
                                         &permanently_delete_project_trash_operation, session("state"),
                                         json<utils::Uuid>("operationId"));
    if (bound) bound = ipc::bind_command(dispatcher, "empty_project_trash", &empty_project_trash, session("state"));
    return bound;
}

}  // namespace tavik::commands::project::trash
