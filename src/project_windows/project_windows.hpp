#pragma once
// What the window and quit handlers need of the project windows and their
// sessions. The registry of window project sessions provides it, registered
// as managed state under this type; while none is registered, no window
// holds a project, nothing is parked and there is nothing to discard.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class Shell;
}
namespace tavik::state {
class ProjectSessions;
}

namespace tavik::app_handlers {

// When a close asked for under the lifecycle lock leaves the project open.
enum class KeepProject {
    never,
    with_unsaved_changes,
    with_unsaved_changes_or_none,  // also when no project is open
};
enum class CloseOutcome { closed, kept_unsaved_changes, kept_no_project };

class ProjectWindows {
public:
    virtual ~ProjectWindows() = default;

    // Whether the main window's session holds a project, read without
    // waiting; nothing when its lock is busy at this instant.
    virtual std::optional<bool> main_holds_project_now() const = 0;
    // Whether the session of the window with this label holds a project.
    virtual runtime::Task<bool> holds_project(std::string label) const = 0;
    // Whether a project is parked behind the project manager.
    virtual bool project_parked() const = 0;
    // The parked project, if any, leaves the park and the project manager
    // is hidden; called before "main" comes to the front.
    virtual void end_park() = 0;

    // The first window that still exists and whose session holds a project,
    // "main" first, then the other project windows.
    virtual runtime::Task<std::optional<std::string>> window_holding_a_project() const = 0;

    // Closes the project of that window for a confirmed quit, under the
    // project's lifecycle lock. Fails, with the text the page is answered,
    // when the window's session is gone ("the project window {}, closed while
    // Tavik was quitting; quit again"), when the project has unsaved changes
    // ("An open project has unsaved changes. Quit was cancelled.") or when
    // closing fails.
    virtual runtime::Task<std::expected<void, std::string>> close_project_for_quit(
        std::string label) = 0;

    // Under the project lifecycle lock of that window's session, closes its
    // project unless `keep` applies; the unsaved-changes test and the close
    // see the same project. Fails with the close failure's display text, or
    // when the window has no session.
    virtual runtime::Task<std::expected<CloseOutcome, std::string>> close_project_under_lock(
        std::string label, KeepProject keep) = 0;

    // When this process holds the user's session, records that the user
    // quit normally, so the next launch opens the home window; fails with
    // the session workspace's text when the record cannot be written.
    virtual runtime::Task<std::expected<void, std::string>> record_normal_quit() = 0;

    // Destroys an "editor-" window and closes its project session.
    virtual void discard_project_window(std::string_view label) = 0;
    // The editor window now in front ("main" or an "editor-" window).
    virtual void set_foreground_editor(std::string_view label) = 0;
};

// The project windows of the registry of window sessions, on this shell.
std::shared_ptr<ProjectWindows> make_project_windows(platform::Shell& shell,
                                                     std::shared_ptr<state::ProjectSessions> sessions);

}  // namespace tavik::app_handlers
