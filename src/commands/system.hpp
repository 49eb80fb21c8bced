#pragma once
// The page's reach into the desktop: show a file in the file manager, open
// a file with its default application, ask for a file's size.
//
// Launchers take only an existing absolute path. It is canonicalised and
// handed over as a file:// URI, so no page-given text ever reaches a
// program's argument list as an option. Opening refuses executables and
// desktop launchers: the page may show a document, never run a program.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::system {

struct FileStat {
    std::uint64_t size_bytes = 0;
};

// Runs a program (looked up in PATH) with inherited standard streams and
// waits for it; `label` names it in the errors ("failed to launch {}: {}",
// "{} exited with status {}").
Result<void> run_launcher(const std::vector<std::string>& argv, const std::string& label);

// The file URI a launcher is handed for a canonical, absolute path: every
// byte a URL path cannot carry as itself percent-encoded.
std::string launcher_uri(const std::filesystem::path& path);

// Starts a program (looked up in PATH) and returns without waiting for it;
// its exit is collected on a thread of its own. "failed to launch {}: {}"
// when it cannot be started.
Result<void> start_launcher(const std::vector<std::string>& argv, const std::string& label);

// The blocking bodies.
Result<void> reveal_blocking(const std::string& path);
Result<void> open_blocking(const std::string& path);
Result<FileStat> stat_blocking(const std::string& path);

runtime::Task<Result<void>> reveal_in_finder(std::string path);
runtime::Task<Result<void>> open_file(std::string path);
runtime::Task<Result<FileStat>> stat_file(std::string path);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::system
