#include "commands/project/save.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "persistence/canvas_materialization.hpp"
#include "server/project_sync.hpp"
#include "persistence/save/save_as_attempt.hpp"
#include "state/save_audit.hpp"
#include "persistence/save/save_commit.hpp"
#include "persistence/save/save_legacy.hpp"
#include "persistence/save/save_multifile.hpp"
#include "ipc/bind.hpp"
#include "ipc/dispatch.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::save";

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

std::string optional_mode_text(std::optional<ProjectStorageMode> mode) {
    if (!mode) return "None";
    return "Some(" + std::string(state::app::debug_text(mode)) + ")";
}

// An inline workspace keeps its whole project in its entry file, inside the
// folder's history store like a multi-file workspace's files: its save is
// recorded there too, or the history would never get past its first commit.
runtime::Task<void> commit_inline_workspace_save(platform::AppHandle* app, state::app::AppState& state,
                                                 fs::path root, state::DirtyFiles::Captured dirty) {
    std::string name;
    {
        auto project = co_await state.project.project.read();
        name = project->project_info.name;
    }
    co_await commit_save_to_git(app, state, std::move(root), std::move(name), std::move(dirty));
}

}  // namespace

std::string save_dispatch_outcome(const Result<SaveTarget>& target) {
    if (!target) return "rejected error=" + target.error().to_string();
    if (const auto* workspace = target->workspace()) return "workspace resolved=" + path_text(workspace->root);
    const auto& single = *target->single_file();
    return fmt::format("single-file resolved={} ext={} mode={}", path_text(single.path), single.extension,
                       state::app::debug_text(single.mode));
}

std::string save_audit_line(std::chrono::system_clock::time_point now, long pid, const fs::path& requested,
                            const std::optional<std::string>& session, std::optional<ProjectStorageMode> storage_mode,
                            std::string_view outcome) {
    return fmt::format("{} pid={} requested={} session={} storage_mode={} {}", save_audit::stamp(now), pid,
                       path_text(requested), save_audit::optional_path_text(session),
                       optional_mode_text(storage_mode), outcome);
}

runtime::Task<void> log_save_dispatch(platform::AppHandle* app, state::app::AppState& state, const fs::path& requested,
                                      const Result<SaveTarget>& target) {
    std::optional<ProjectStorageMode> storage_mode;
    {
        auto mode = co_await state.project.storage_mode.read();
        storage_mode = *mode;
    }
    std::optional<std::string> session;
    {
        auto project = co_await state.project.project.read();
        session = project->project_info.file_path;
    }
    const long pid = static_cast<long>(::getpid());
    const std::string outcome = save_dispatch_outcome(target);
    const std::optional<fs::path> session_path =
        session ? std::optional<fs::path>(fs::path(*session)) : std::nullopt;
    if (target && targets_open_project(session_path, *target)) {
        log::info(kLogTarget, "save_project: dispatched",
                  {{"pid", std::to_string(pid)},
                   {"requested", path_text(requested)},
                   {"storage_mode", optional_mode_text(storage_mode)},
                   {"outcome", outcome}});
    } else {
        // Save As lands here too: the warning reports, it does not stop.
        log::warn(kLogTarget, "save_project: save did not resolve to the project this session has open",
                  {{"pid", std::to_string(pid)},
                   {"requested", path_text(requested)},
                   {"session", save_audit::optional_path_text(session)},
                   {"storage_mode", optional_mode_text(storage_mode)},
                   {"outcome", outcome}});
    }
    save_audit::record(app, save_audit_line(std::chrono::system_clock::now(), pid, requested, session, storage_mode,
                                            outcome));
}

runtime::Task<Result<void>> save_project_inner_with_canvas_under_lifecycle(
    platform::AppHandle* app, std::optional<state::LocalProjectCatalog> catalog, fs::path requested,
    std::optional<std::string> canvas, state::app::AppState& state) {
    auto target = co_await resolve_save_target(state, requested);
    co_await log_save_dispatch(app, state, requested, target);
    if (!target) co_return std::unexpected(std::move(target.error()));

    Result<void> saved;
    if (const auto* workspace = target->workspace()) {
        // The multi-file save records its own history commit: its store
        // must be in place before the files are written.
        auto attempt = co_await begin_save_as_attempt(state, workspace->root);
        saved = co_await save_multifile(workspace->root, state, app, std::move(catalog), std::move(canvas));
        if (!saved) co_await undo_failed_save_as(state, std::move(attempt));
    } else {
        // A single file has no place for the canvas: it is not passed on.
        const auto& single = *target->single_file();
        const std::optional<fs::path> inline_root = single.mode == ProjectStorageMode::InlineWorkspace
                                                        ? root_for_known_split_workspace(single.path)
                                                        : std::nullopt;
        // Taken before the save's snapshot, as the multi-file save does: a
        // mark made meanwhile stays set for the next commit.
        std::optional<state::DirtyFiles::Captured> dirty;
        if (inline_root) dirty = co_await state.project.dirty->capture();
        saved = co_await save_legacy(app, state, std::move(catalog), single.path, single.extension, single.mode);
        if (saved && inline_root) co_await commit_inline_workspace_save(app, state, *inline_root, std::move(*dirty));
    }
    if (!saved) co_return saved;

    {
        auto last_saved = co_await state.project.auto_save.last_saved_at.lock();
        *last_saved = std::chrono::system_clock::now();
    }
    co_return saved;
}

runtime::Task<Result<void>> save_project_locally(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                                 std::string path, std::optional<std::string> canvas_content) {
    // Before the lock: healing writes the canvas the catalogue accepted, and
    // a failure there means nothing was written and nothing is held.
    auto healed = co_await canvas_materialization::heal_pending_canvas_for_active_project(app, *state);
    if (!healed) co_return std::unexpected(std::move(healed.error()));
    // An unavailable catalogue is handed on as it is: only the steps that
    // need it fail.
    auto catalog = state::LocalProjectCatalog::for_app(app);
    auto guard = co_await state->project.lifecycle->lock();
    co_return co_await save_project_inner_with_canvas_under_lifecycle(&app, std::move(catalog), fs::path(path),
                                                                      std::move(canvas_content), *state);
}

runtime::Task<Result<void>> save_project(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                         std::string path, std::optional<std::string> canvas_content) {
    const log::Span span(log::Level::info, std::string(kLogTarget), "save_project",
                         {{"path", path}, {"canvas_content", canvas_content ? "Some(..)" : "None"}});
    auto state = session->shared_state();
    auto saved = co_await save_project_locally(*app, state, std::move(path), std::move(canvas_content));
    if (!saved) co_return saved;
    co_await project_sync::emit_current_project_sync_state(*app, *state);
    project_sync::spawn_project_sync_flush(*app, *state);
    co_return Result<void>{};
}

Result<void> register_save_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "save_project", &save_project, ipc::arg::app("appHandle"),
                             ipc::arg::session("state"), ipc::arg::json<std::string>("path"),
                             ipc::arg::optional<std::string>("canvasContent"));
}

}  // namespace tavik::commands::project
