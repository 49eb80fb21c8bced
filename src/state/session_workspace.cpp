#include "state/session_workspace.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include "ipc/bind.hpp"
#include "platform/launch_mode.hpp"
#include "platform/app_handle.hpp"
#include "runtime/sync.hpp"
#include "state/session_workspace_json.hpp"
#include "state/session_workspace_resume.hpp"
#include "utils/atomic_write.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::state::session_workspace {

namespace {

namespace fs = std::filesystem;

bool has_label(const SessionWorkspace& workspace, std::string_view label) {
    for (const SessionWindow& window : workspace.windows) {
        if (window.label == label) return true;
    }
    return false;
}

}  // namespace

std::atomic<bool> CHECKPOINT_FROZEN{false};

runtime::AsyncMutex& write_lock() {
    static runtime::AsyncMutex lock;
    return lock;
}

SessionWorkspace empty_workspace() {
    SessionWorkspace workspace;
    workspace.foreground_label = std::string(HOME_LABEL);
    workspace.home_visible = true;
    return workspace;
}

void freeze_checkpoint() { CHECKPOINT_FROZEN.store(true); }

std::expected<void, std::string> save_allowed() {
    if (CHECKPOINT_FROZEN.load()) {
        return std::unexpected(std::string(kCheckpointCommitted));
    }
    return {};
}

void release_session_workspace_checkpoint() { CHECKPOINT_FROZEN.store(false); }

std::expected<fs::path, std::string> path(platform::AppHandle*) {
    auto dir = utils::data_dir();
    if (!dir) return std::unexpected(dir.error().to_string());
    return *dir / WORKSPACE_FILE_NAME;
}

std::optional<SessionWorkspace> read_at(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    auto workspace = json::from_text<SessionWorkspace>(text);
    if (!workspace) return std::nullopt;
    return std::move(*workspace);
}

std::optional<SessionWorkspace> load_at(const fs::path& file) {
    auto workspace = read_at(file);
    if (!workspace) return std::nullopt;
    if (workspace->next_launch == NextLaunch::project_hub) {
        workspace->windows.clear();
        workspace->foreground_label = std::string(HOME_LABEL);
        workspace->home_visible = true;
        return workspace;
    }
    std::vector<SessionWindow> kept;
    for (SessionWindow& window : workspace->windows) {
        if (window.snapshot.schema_version != session_snapshot::SCHEMA_VERSION) continue;
        std::error_code error;
        const fs::file_status status = fs::status(window.snapshot.project_path, error);
        if (error || !fs::exists(status)) continue;  // gone, or its metadata cannot be read
        kept.push_back(std::move(window));
    }
    workspace->windows = std::move(kept);
    return workspace;
}

bool has_workspace_checkpoint(platform::AppHandle* app) {
    auto file = path(app);
    if (!file) return false;
    std::error_code error;
    return fs::is_regular_file(*file, error);
}

bool holds_user_session(platform::AppHandle* app) {
    return app == nullptr || !launch_mode::is_background(*app);
}

SessionWorkspace user_workspace(SessionWorkspace workspace, const OwnsWindow& owns_window) {
    if (owns_window) {
        std::erase_if(workspace.windows, [&](const SessionWindow& window) { return owns_window(window.label); });
    }
    if (workspace.foreground_label != HOME_LABEL) {
        if (workspace.windows.empty()) {
            workspace.foreground_label = std::string(HOME_LABEL);
        } else if (!has_label(workspace, workspace.foreground_label)) {
            workspace.foreground_label = workspace.windows.front().label;
        }
    }
    if (workspace.windows.empty()) workspace.home_visible = true;
    return workspace;
}

runtime::Task<std::expected<void, std::string>> save_at(fs::path file, SessionWorkspace workspace) {
    for (SessionWindow& window : workspace.windows) {
        window.snapshot.project_path = session_snapshot::open_path(window.snapshot.project_path);
    }
    auto text = json::to_pretty_text(workspace);
    if (!text) co_return std::unexpected("serde: " + text.error().to_string());
    const utils::AtomicWriteResult written = co_await utils::write_bytes_atomic(std::move(file), std::move(*text));
    if (!written) co_return std::unexpected(written.error().to_string());
    co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> record_normal_quit(platform::AppHandle* app) {
    if (!holds_user_session(app)) co_return std::expected<void, std::string>{};
    runtime::AsyncMutex::Guard held = co_await write_lock().lock();
    auto file = path(app);
    if (!file) co_return std::unexpected(file.error());
    SessionWorkspace workspace = read_at(*file).value_or(empty_workspace());
    workspace.next_launch = NextLaunch::project_hub;
    fs::path target = *file;
    auto saved = co_await save_at(std::move(target), std::move(workspace));
    if (!saved) co_return saved;
    // Set before the lock goes, so that a save of the page still waiting for
    // the lock finds the freeze and cannot replace the quit record.
    freeze_checkpoint();
    co_return std::expected<void, std::string>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "release_session_workspace_checkpoint",
                                       &release_session_workspace_checkpoint);
        !bound) {
        return bound;
    }
    return register_resume_commands(dispatcher);
}

}  // namespace tavik::state::session_workspace
