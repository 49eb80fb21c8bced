// The running application as the session workspace commands see it, and
// the commands' bindings to the page.

#include <memory>

#include "project_windows/launches.hpp"
#include "control/external_sessions.hpp"
#include "ipc/bind.hpp"
#include "platform/launch_mode.hpp"
#include "platform/shell.hpp"
#include "runtime/oneshot.hpp"
#include "state/project_sessions.hpp"
#include "state/session_snapshot_json.hpp"
#include "state/session_workspace_json.hpp"
#include "state/session_workspace_resume.hpp"

namespace tavik::state::session_workspace {

namespace {

constexpr std::string_view kNoShell = "the window manager is not available";
constexpr std::string_view kLostReply = "the window placement did not answer";

class AppWorkspaceHost final : public WorkspaceHost {
public:
    explicit AppWorkspaceHost(platform::AppHandle* app) : app_(app) {}

    bool in_background() const override { return app_ != nullptr && launch_mode::is_background(*app_); }

    runtime::Task<void> until_foreground() override {
        if (app_ == nullptr) co_return;
        if (auto mode = app_->managed().get<launch_mode::LaunchMode>()) co_await mode->until_foreground();
    }

    bool owns_window(std::string_view label) const override {
        if (app_ == nullptr) return false;
        auto sessions = app_->managed().get<control::ExternalSessions>();
        return sessions && sessions->owns_window(label);
    }

    bool has_unclaimed_launches() const override { return commands::project_windows::has_unclaimed_launches(); }

    Windows windows() const override {
        if (app_ == nullptr) return {};
        auto sessions = app_->managed().get<ProjectSessions>();
        if (!sessions) return {};
        return sessions->windows();
    }

    std::expected<std::filesystem::path, std::string> workspace_path() const override { return path(app_); }

    std::optional<std::expected<WindowLayout, std::string>> capture(std::string_view label) override {
        auto* shell = dynamic_cast<platform::Shell*>(app_);
        if (shell == nullptr) return std::expected<WindowLayout, std::string>(std::unexpected(std::string(kNoShell)));
        if (!shell->has_window(label)) return std::nullopt;
        return window_layout::capture(*shell, label);
    }

    runtime::Task<std::optional<std::string>> restore(std::vector<RestoreTarget> targets,
                                                      bool home_visible) override {
        auto* shell = dynamic_cast<platform::Shell*>(app_);
        if (shell == nullptr) co_return std::string(kNoShell);
        auto channel = runtime::oneshot<std::optional<std::string>>();
        auto sender = channel.first;
        auto receiver = std::move(channel.second);
        auto shared_targets = std::make_shared<std::vector<RestoreTarget>>(std::move(targets));
        std::function<void()> work = [shell, sender, shared_targets, home_visible] {
            sender.send(window_layout::restore(*shell, *shared_targets, home_visible));
        };
        shell->run_on_main(std::move(work));
        std::optional<std::optional<std::string>> reply = co_await receiver.receive();
        if (!reply) co_return std::string(kLostReply);
        co_return std::move(*reply);
    }

private:
    platform::AppHandle* app_;
};

}  // namespace

std::shared_ptr<WorkspaceHost> host_for(platform::AppHandle* app) { return std::make_shared<AppWorkspaceHost>(app); }

namespace {

runtime::Task<std::expected<void, std::string>> save_command(platform::AppHandle* app, SessionWorkspace workspace,
                                                             bool terminal) {
    std::shared_ptr<WorkspaceHost> host = host_for(app);
    co_return co_await save_session_workspace(*host, std::move(workspace), terminal);
}

runtime::Task<std::optional<SessionWorkspace>> load_command(platform::AppHandle* app) {
    std::shared_ptr<WorkspaceHost> host = host_for(app);
    co_return co_await load_session_workspace(*host);
}

runtime::Task<std::expected<void, std::string>> complete_command(platform::AppHandle* app) {
    std::shared_ptr<WorkspaceHost> host = host_for(app);
    co_return co_await complete_session_workspace_resume(*host);
}

runtime::Task<std::optional<std::vector<std::string>>> targets_command(platform::AppHandle* app) {
    std::shared_ptr<WorkspaceHost> host = host_for(app);
    co_return co_await session_workspace_checkpoint_targets(*host);
}

std::optional<session_snapshot::SessionSnapshot> snapshot_command(platform::AppHandle* app,
                                                                   ipc::CallingWindow window,
                                                                   std::optional<std::string> project_path) {
    std::shared_ptr<WorkspaceHost> host = host_for(app);
    return load_project_session_snapshot(*host, window.label, project_path);
}

}  // namespace

Result<void> register_resume_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "save_session_workspace", &save_command, ipc::arg::app("app"),
                                       ipc::arg::json<SessionWorkspace>("workspace"),
                                       ipc::arg::json<bool>("terminal"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "load_session_workspace", &load_command, ipc::arg::app("app"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "complete_session_workspace_resume", &complete_command,
                                       ipc::arg::app("app"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "session_workspace_checkpoint_targets", &targets_command,
                                       ipc::arg::app("app"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "load_project_session_snapshot", &snapshot_command, ipc::arg::app("app"),
                             ipc::arg::window("window"), ipc::arg::optional<std::string>("projectPath"));
}

}  // namespace tavik::state::session_workspace
