#pragma once
// Markers that let the next launch report how the previous run ended: the
// run marker (written at launch, removed by every orderly exit, so one that
// survives means the run ended badly) and panic markers (written by the
// panic hook with the message, location, thread and application frames).
// Reading, acknowledging and quarantining them: crash_marker/markers.hpp.

#include <filesystem>
#include <string_view>

namespace tavik::crash_marker {

inline constexpr std::string_view MARKER_DIR_ENV = "TAVIK_CRASH_MARKER_DIR";
inline constexpr std::string_view PANIC_MARKER_NAME = "tavik-panic-marker.json";
inline constexpr std::string_view RUN_MARKER_NAME = "tavik-run-marker.json";
inline constexpr std::string_view FATAL_SIGNAL_LOG_NAME = "tavik-fatal-signal.log";

// Installs the panic hook that writes panic markers, keeping the previous
// hook and calling it afterwards. First thing at start-up, on the main thread.
void install_panic_hook();

// Once per launch: resolves and creates the marker folder (0700), turns a
// surviving run marker into a previous-run marker, writes this run's marker,
// arms the SIGTERM and fatal-signal handling. Does nothing when no folder can
// be had.
void set_marker_dir();

// Deletes this run's marker (an orderly exit); errors are ignored.
void clear_run_marker();

// The base path of panic markers before the marker folder is known: in
// TAVIK_CRASH_MARKER_DIR when set, else in the private runtime folder.
// Empty when neither can be had.
std::filesystem::path temp_marker_path();

// The path of this run's marker, empty before `set_marker_dir`.
std::filesystem::path run_marker_path();
// The panic-marker base in the marker folder, empty before `set_marker_dir`.
std::filesystem::path data_dir_marker_path();

}  // namespace tavik::crash_marker
