#pragma once
// The project parked behind the home (project manager) window.

#include <expected>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/guarded.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::home_parked_project {

inline constexpr std::string_view CHANGED_EVENT = "tavik://home-parked-project-changed";

// A project kept open and working behind the project manager, as its page
// describes it; the back end stores these values and never reads them.
struct HomeParkedProject {
    std::string name;
    std::optional<std::string> project_id;
    std::optional<std::string> path;
    bool agent_working = false;
    std::optional<std::string> settled;
    friend bool operator==(const HomeParkedProject&, const HomeParkedProject&) = default;
};

// The one parked project of the process; empty at start.
extern runtime::BlockingLocked<std::optional<HomeParkedProject>> PARKED;

// Whether a project is parked now.
bool is_parked();

// Ends the parking, if any: the parked project leaves the slot, the project
// manager is hidden and its page learns that nothing is parked.
void end_park(platform::AppHandle& app);

// Sends the record (null: parking ended) to the project manager's page; a
// failed emission is logged.
void publish(platform::AppHandle& app, const std::optional<HomeParkedProject>& record);

// The parked project; a record left while the calling window's project has
// closed is dropped first (no event).
runtime::Task<std::optional<HomeParkedProject>> get_home_parked_project(state::ProjectSession& session);

// Keeps the calling window's project running behind the project manager
// (which is told to refresh) or behind another window. Fails, changing
// nothing, when the window has no project open.
inline constexpr std::string_view kNothingToKeepBehindHome = "There is no open project to keep behind Home";
inline constexpr std::string_view kNothingToKeepBehindWindow =
    "There is no open project to keep behind another window";
runtime::Task<std::expected<void, std::string>> park_project_behind_home(platform::AppHandle& app,
                                                                         state::ProjectSession& session,
                                                                         HomeParkedProject project);
runtime::Task<std::expected<void, std::string>> park_project_behind_window(platform::AppHandle& app,
                                                                           state::ProjectSession& session,
                                                                           HomeParkedProject project);

// Whether a project was parked; its agent flag (and settled text, kept only
// when the agent stopped) is updated and published.
bool update_home_parked_agent_working(platform::AppHandle& app, bool working,
                                      std::optional<std::string> settled);

// Brings the parked project back: shows and focuses the `main` window,
// which also ends the park. "main window not found" when there is none.
std::expected<void, std::string> resume_home_parked_project(platform::AppHandle* app);

// Binds the parked-project commands.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::home_parked_project
