#pragma once
// Handing a file of the project to the application the desktop opens it
// with, without waiting for that application.
//
// The opener is given the file's canonical file:// URI, never page text as
// an argument. The managed `.tavik/` folder of the window's project is
// refused whether it is named directly or reached through a link, and so
// are programs, scripts and desktop launchers: the page may show a
// document, never run one.

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media::open_external {

// Whether opening the file would run it: a regular file with an execute
// bit, a script by its extension or its "#!" line, or a desktop launcher.
bool runs_as_program(const std::filesystem::path& canonical);

// EditRejected "cannot open files inside the project's .tavik/ directory:
// {}", "file not found: {}" or "cannot open programs or scripts: {}"; Io
// "failed to open file: {}" when the opener cannot be started.
runtime::Task<Result<void>> open_in_default_app(std::shared_ptr<state::app::AppState> state, std::string path);

// `open_in_default_app`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::media::open_external
