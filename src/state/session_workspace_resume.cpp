#include "state/session_workspace_resume.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "ipc/bind.hpp"
#include "runtime/sync.hpp"
#include "state/project_sessions.hpp"
#include "state/session_workspace_json.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::session_workspace {

namespace {

// The user workspace this launch is reopening. A plain lock: held only to
// copy or replace the content, never across a wait.
std::mutex restoring_mutex;
std::optional<SessionWorkspace> restoring_workspace;  // guarded by restoring_mutex
std::atomic<bool> RESUMED{false};

std::optional<SessionWorkspace> restoring_copy() {
    std::lock_guard lock(restoring_mutex);
    return restoring_workspace;
}

void set_restoring(std::optional<SessionWorkspace> workspace) {
    std::lock_guard lock(restoring_mutex);
    restoring_workspace = std::move(workspace);
}

OwnsWindow owner_test(const WorkspaceHost& host) {
    return [&host](std::string_view label) { return host.owns_window(label); };
}

std::unordered_set<std::string> open_keys(std::span<const OpenProject> open) {
    std::unordered_set<std::string> keys;
    for (const OpenProject& project : open) keys.insert(window_layout::project_key(project.second));
    return keys;
}

// The project of the window has unsaved changes or no path yet; false for a
// window without a catalogue project.
runtime::Task<bool> blocks_restart(ProjectSession& session) {
    app::AppState& state = session.state();
    {
        auto id = co_await state.project.project_id.read();
        if (!id->has_value()) co_return false;
    }
    auto project = co_await state.project.project.read();
    co_return project->is_dirty || !project->project_info.file_path.has_value();
}

}  // namespace

bool restoring() {
    std::lock_guard lock(restoring_mutex);
    return restoring_workspace.has_value();
}

bool resumed() { return RESUMED.load(); }

void reset_resume_state() {
    set_restoring(std::nullopt);
    RESUMED.store(false);
    release_session_workspace_checkpoint();
}

runtime::Task<std::vector<OpenProject>> open_projects(const WorkspaceHost::Windows& windows) {
    std::vector<OpenProject> open;
    for (const auto& [label, session] : windows) {
        if (!session) continue;
        std::optional<std::string> file_path;
        {
            auto project = co_await session->state().project.project.read();
            file_path = project->project_info.file_path;
        }
        if (!file_path) continue;
        open.emplace_back(label, utils::lossy_utf8(*file_path));
    }
    co_return open;
}

SessionWorkspace without_external_projects(SessionWorkspace workspace, std::span<const OpenProject> open,
                                           const OwnsWindow& owns_window) {
    if (!owns_window) return workspace;
    std::unordered_set<std::string> held;
    for (const OpenProject& project : open) {
        if (owns_window(project.first)) held.insert(window_layout::project_key(project.second));
    }
    if (held.empty()) return workspace;
    std::erase_if(workspace.windows, [&](const SessionWindow& window) {
        return held.contains(window_layout::project_key(window.snapshot.project_path));
    });
    return workspace;
}

SessionWorkspace pending_windows(SessionWorkspace workspace, std::span<const OpenProject> open) {
    std::unordered_set<std::string> seen = open_keys(open);
    std::stable_partition(workspace.windows.begin(), workspace.windows.end(),
                          [](const SessionWindow& window) { return window.label == MAIN_LABEL; });
    std::vector<SessionWindow> pending;
    for (SessionWindow& window : workspace.windows) {
        if (seen.insert(window_layout::project_key(window.snapshot.project_path)).second) {
            pending.push_back(std::move(window));
        }
    }
    workspace.windows = std::move(pending);
    return workspace;
}

std::expected<std::vector<RestoreTarget>, std::string> resume_targets(const SessionWorkspace& workspace,
                                                                      std::span<const OpenProject> open) {
    const std::unordered_set<std::string> keys = open_keys(open);
    for (const SessionWindow& window : workspace.windows) {
        if (!keys.contains(window_layout::project_key(window.snapshot.project_path))) {
            return std::unexpected(std::string(kNotFinishedRestoring));
        }
    }
    std::vector<window_layout::SavedWindow> saved;
    saved.reserve(workspace.windows.size());
    for (const SessionWindow& window : workspace.windows) {
        saved.push_back({window.label, window.snapshot.project_path, window.layout});
    }
    return window_layout::plan(saved, workspace.foreground_label, open);
}

runtime::Task<std::expected<void, std::string>> save_session_workspace(WorkspaceHost& host,
                                                                       SessionWorkspace workspace,
                                                                       bool terminal) {
    using Outcome = std::expected<void, std::string>;
    if (host.in_background()) co_return std::unexpected(std::string(kBackgroundLaunch));
    runtime::AsyncMutex::Guard held = co_await write_lock().lock();
    if (auto allowed = save_allowed(); !allowed) co_return allowed;
    const bool resuming = restoring();
    if (host.has_unclaimed_launches()) co_return std::unexpected(std::string(kRestorationInProgress));
    if (terminal) {
        const WorkspaceHost::Windows windows = host.windows();
        for (const auto& [label, session] : windows) {
            if (session && co_await blocks_restart(*session)) {
                co_return std::unexpected(std::string(kRestartUnsaved));
            }
        }
    }
    if (resuming) {
        // The saved session being reopened is never replaced by a partly
        // restored one; a terminal save still freezes.
        if (terminal) freeze_checkpoint();
        co_return Outcome{};
    }
    workspace = user_workspace(std::move(workspace), owner_test(host));
    for (SessionWindow& window : workspace.windows) {
        auto captured = host.capture(window.label);
        if (!captured) co_return std::unexpected(std::string(kWindowDisappeared));
        if (!*captured) co_return std::unexpected(std::move(captured->error()));
        window.layout = std::move(**captured);
    }
    auto file = host.workspace_path();
    if (!file) co_return std::unexpected(std::move(file.error()));
    std::filesystem::path target = std::move(*file);
    auto saved = co_await save_at(std::move(target), std::move(workspace));
    if (!saved) co_return saved;
    if (terminal) freeze_checkpoint();
    co_return Outcome{};
}

runtime::Task<std::optional<SessionWorkspace>> load_session_workspace(WorkspaceHost& host) {
    if (host.in_background()) co_await host.until_foreground();
    if (RESUMED.load()) co_return std::nullopt;
    std::optional<SessionWorkspace> copy = restoring_copy();
    const WorkspaceHost::Windows windows = host.windows();
    const std::vector<OpenProject> open = co_await open_projects(windows);
    if (!copy) {
        auto file = host.workspace_path();
        if (!file) co_return std::nullopt;
        copy = load_at(*file);
        if (!copy) co_return std::nullopt;
    }
    const OwnsWindow owns = owner_test(host);
    SessionWorkspace user = user_workspace(without_external_projects(std::move(*copy), open, owns), owns);
    set_restoring(user.windows.empty() ? std::nullopt : std::optional<SessionWorkspace>(user));
    co_return pending_windows(std::move(user), open);
}

runtime::Task<std::expected<void, std::string>> complete_session_workspace_resume(WorkspaceHost& host) {
    using Outcome = std::expected<void, std::string>;
    runtime::AsyncMutex::Guard held = co_await write_lock().lock();
    if (std::optional<SessionWorkspace> copy = restoring_copy()) {
        const WorkspaceHost::Windows windows = host.windows();
        const std::vector<OpenProject> open = co_await open_projects(windows);
        const OwnsWindow owns = owner_test(host);
        const SessionWorkspace user =
            user_workspace(without_external_projects(std::move(*copy), open, owns), owns);
        auto targets = resume_targets(user, open);
        if (!targets) co_return std::unexpected(std::move(targets.error()));
        const bool home_visible = user.home_visible;
        std::vector<RestoreTarget> planned = std::move(*targets);
        std::optional<std::string> failure = co_await host.restore(std::move(planned), home_visible);
        if (failure) co_return std::unexpected(std::move(*failure));
    }
    set_restoring(std::nullopt);
    RESUMED.store(true);
    co_return Outcome{};
}

runtime::Task<std::optional<std::vector<std::string>>> session_workspace_checkpoint_targets(
    WorkspaceHost& host) {
    if (host.in_background()) co_return std::nullopt;
    if (host.has_unclaimed_launches()) co_return std::nullopt;
    std::vector<std::string> labels;
    const WorkspaceHost::Windows windows = host.windows();
    for (const auto& [label, session] : windows) {
        if (!session) continue;
        bool has_project = false;
        {
            auto id = co_await session->state().project.project_id.read();
            has_project = id->has_value();
        }
        if (has_project) labels.push_back(label);
    }
    co_return labels;
}

std::optional<session_snapshot::SessionSnapshot> load_project_session_snapshot(
    const WorkspaceHost& host, std::string_view calling_label, const std::optional<std::string>& project_path) {
    if (host.owns_window(calling_label)) return std::nullopt;
    if (!project_path) return std::nullopt;
    const std::string wanted = session_snapshot::open_path(*project_path);
    std::lock_guard lock(restoring_mutex);
    if (!restoring_workspace) return std::nullopt;
    for (const SessionWindow& window : restoring_workspace->windows) {
        if (window.snapshot.project_path == wanted) return window.snapshot;
    }
    return std::nullopt;
}

}  // namespace tavik::state::session_workspace
