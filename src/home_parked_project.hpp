#pragma once
// The project parked behind the home (project manager) window.

#include <expected>
#include <optional>
#include <string>

#include "error.hpp"
#include "runtime/guarded.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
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

// Brings the parked project back: shows and focuses the `main` window,
// which also ends the park. "main window not found" when there is none.
std::expected<void, std::string> resume_home_parked_project(platform::AppHandle* app);

// Binds resume_home_parked_project.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::home_parked_project
