#pragma once
// The project parked behind the home (project manager) window.

#include <expected>
#include <string>

#include "error.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::home_parked_project {

// Brings the parked project back: shows and focuses the `main` window,
// which also ends the park. "main window not found" when there is none.
std::expected<void, std::string> resume_home_parked_project(platform::AppHandle* app);

// Binds resume_home_parked_project.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::home_parked_project
