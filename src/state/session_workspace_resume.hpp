#pragma once
// Saving the user's windows while they work and bringing them back at the
// next launch. A resume runs in three steps: the page asks which saved
// windows still have to be opened (load_session_workspace), opens them, each
// new window fetching its editing state (load_project_session_snapshot), and
// finally has every window put back in place (complete_session_workspace_resume).
//
// The rules that keep saves and resumes apart: a launch still reopening the
// saved windows never overwrites them with a half-restored set; a background
// launch of the command-line client never touches the user's session; once a
// restart checkpoint is written nothing replaces it until it is released.
//
// Every command answers a plain message on failure; the loads never fail.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/args.hpp"
#include "runtime/runtime.hpp"
#include "state/session_workspace.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::state::session_workspace {

using window_layout::OpenProject;
using window_layout::RestoreTarget;

inline constexpr std::string_view kBackgroundLaunch = "This launch does not hold the user's saved session";
inline constexpr std::string_view kRestorationInProgress = "Session restoration is still in progress";
inline constexpr std::string_view kRestartUnsaved = "An open project has unsaved changes. Restart was cancelled.";
inline constexpr std::string_view kWindowDisappeared = "An open project window disappeared before checkpoint";
inline constexpr std::string_view kNotFinishedRestoring =
    "Some saved projects have not finished restoring. The saved session was retained.";

// What the commands ask of the running application. The application's own
// host (host_for) reads the launch mode, the registry of window sessions,
// the pending launches, the command-line sessions and the window manager;
// tests give one of their own.
class WorkspaceHost {
public:
    using Windows = std::vector<std::pair<std::string, std::shared_ptr<ProjectSession>>>;

    virtual ~WorkspaceHost() = default;

    // Launch mode: whether the launch is in background mode now, and waiting
    // until it is not.
    virtual bool in_background() const = 0;
    virtual runtime::Task<void> until_foreground() = 0;
    // Whether a command-line session holds that window.
    virtual bool owns_window(std::string_view label) const = 0;
    // Whether project windows the page asked for are still unclaimed.
    virtual bool has_unclaimed_launches() const = 0;
    // The project windows with their sessions: "main" first.
    virtual Windows windows() const = 0;
    virtual std::expected<std::filesystem::path, std::string> workspace_path() const = 0;
    // The window's layout now; none when there is no window with that label.
    virtual std::optional<std::expected<WindowLayout, std::string>> capture(std::string_view label) = 0;
    // Puts the windows back on the main thread; the last failure's text.
    virtual runtime::Task<std::optional<std::string>> restore(std::vector<RestoreTarget> targets,
                                                              bool home_visible) = 0;
};

// The application's host. Null app: nothing managed, no windows.
std::shared_ptr<WorkspaceHost> host_for(platform::AppHandle* app);

// ---- Process-wide resume state ---------------------------------------------

// Whether a resume is in progress (a workspace is being reopened).
bool restoring();
// Whether the resume of this launch has completed.
bool resumed();
// Back to a fresh launch: nothing being restored, not resumed, no freeze.
// For tests.
void reset_resume_state();

// ---- Operations --------------------------------------------------------------

// (label, project path) of every window whose project has a path, in the
// order of `windows`.
runtime::Task<std::vector<OpenProject>> open_projects(const WorkspaceHost::Windows& windows);

// Without the saved windows of projects that a command-line session has open.
SessionWorkspace without_external_projects(SessionWorkspace workspace, std::span<const OpenProject> open,
                                           const OwnsWindow& owns_window);

// The saved windows still to be opened: "main" first, each project once,
// none whose project is open already.
SessionWorkspace pending_windows(SessionWorkspace workspace, std::span<const OpenProject> open);

// The windows to put back, or kNotFinishedRestoring while a saved project is
// not open yet.
std::expected<std::vector<RestoreTarget>, std::string> resume_targets(const SessionWorkspace& workspace,
                                                                      std::span<const OpenProject> open);

// ---- The commands --------------------------------------------------------

runtime::Task<std::expected<void, std::string>> save_session_workspace(WorkspaceHost& host,
                                                                       SessionWorkspace workspace,
                                                                       bool terminal);
runtime::Task<std::optional<SessionWorkspace>> load_session_workspace(WorkspaceHost& host);
runtime::Task<std::expected<void, std::string>> complete_session_workspace_resume(WorkspaceHost& host);
runtime::Task<std::optional<std::vector<std::string>>> session_workspace_checkpoint_targets(
    WorkspaceHost& host);
std::optional<session_snapshot::SessionSnapshot> load_project_session_snapshot(
    const WorkspaceHost& host, std::string_view calling_label, const std::optional<std::string>& project_path);

// Binds the five commands above.
Result<void> register_resume_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::state::session_workspace
