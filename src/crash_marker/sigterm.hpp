#pragma once
// Deletes the run marker when the process is asked to terminate, so a
// SIGTERM counts as an orderly end at the next launch; the process still
// ends by SIGTERM.

#include <filesystem>

namespace tavik::crash_marker::sigterm {

// Stores `run_marker` (once per process) and, only when this call stored it,
// installs the handler. A path with an interior NUL arms nothing.
void clear_run_marker_on_sigterm(const std::filesystem::path& run_marker);

// Installs the handler again over another component's, when armed.
void rearm();

void on_sigterm(int signal);

}  // namespace tavik::crash_marker::sigterm
