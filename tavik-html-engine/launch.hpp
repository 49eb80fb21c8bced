#pragma once
// Starting the browser program with the engine's switches.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/unique_fd.hpp"

namespace tavik::html_engine {

struct LaunchOptions {
    std::filesystem::path program;
    std::filesystem::path user_data_dir;
    // TAVIK_HTML_CPU_RASTER is set.
    bool cpu_raster = false;
    // The browser's own sandbox cannot run (the process runs as root).
    bool no_sandbox = false;
};

// The program's arguments (argv[0] first).
std::vector<std::string> browser_arguments(const LaunchOptions& options);

struct Launched {
    pid_t pid = -1;
    // Our end of the protocol pipe (the child has it as fds 3 and 4).
    utils::UniqueFd socket;
};

// Spawns the browser with standard input and output on /dev/null; the
// spawn error's text on failure.
std::expected<Launched, std::string> launch_browser(const LaunchOptions& options);

}  // namespace tavik::html_engine
