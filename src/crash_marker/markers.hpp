#pragma once
// Reading, listing, acknowledging and quarantining crash markers; the
// rendering of panic stacks. Marker files are compact JSON objects.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::crash_marker {

inline constexpr std::string_view QUARANTINE_DIR_NAME = "crash-marker-quarantine";
inline constexpr std::uintmax_t QUARANTINE_MOVE_LIMIT_BYTES = 262'144;
inline constexpr std::size_t QUARANTINE_MAX_FILES = 100;
inline constexpr std::uintmax_t QUARANTINE_MAX_BYTES = 262'144;
inline constexpr std::size_t EXCERPT_CHARS = 16'000;
inline constexpr std::size_t STACK_FRAMES = 12;

// A run marker of this launch: app_version, incident_id, kind
// "unclean_exit", started_at.
nlohmann::json run_marker();

// The marker object, or nothing when the file is unreadable, not JSON or not
// an object. A missing or malformed incident_id is replaced by a new one
// written back into the file; a failed rewrite gives nothing.
std::optional<nlohmann::json> read_marker_at(const std::filesystem::path& path);

// Panic markers beside `base` (<stem>.*.json and `base` itself), sorted.
std::vector<std::filesystem::path> panic_marker_paths(const std::filesystem::path& base);
// Previous-run markers beside `run_marker` (<stem>.previous.*.json and
// <stem>.previous.json), sorted.
std::vector<std::filesystem::path> previous_run_marker_paths(const std::filesystem::path& run_marker);

// The next marker to offer: panic markers first, then previous-run markers.
// Deletes nothing.
std::optional<nlohmann::json> take_marker();
// Deletes the markers with this id, and the previous-run markers of the runs
// those panics happened in.
void acknowledge_marker(std::string_view incident_id);
void acknowledge_previous_run_marker_id_at(const std::filesystem::path& run_marker,
                                           std::string_view incident_id);

// Moves the markers with this id into the quarantine folder; the first I/O
// error ends it, and its text is the error.
std::expected<void, std::string> quarantine_marker(std::string_view incident_id);
// Quarantines those of `paths` whose id matches; answers their run ids.
std::expected<std::vector<std::string>, std::string> quarantine_marker_paths(
    const std::vector<std::filesystem::path>& paths, std::string_view incident_id);

// The running executable's path (lossy UTF-8), "" when unknown.
std::string this_exe();

// The current thread's stack as lines "N: demangled name", innermost first.
std::string render_backtrace();
// The application frames of a rendered stack: names after "N: " starting
// with "tavik::" or "taviklang::", except the marker code's own, at most
// STACK_FRAMES of them.
std::vector<std::string> app_frames(std::string_view backtrace_text);

// Writes the compact JSON of `marker` with a plain create-and-truncate
// write; false on failure.
bool write_marker(const std::filesystem::path& path, const nlohmann::json& marker);

// The panic hook's work: writes one panic marker (errors ignored).
void write_panic_marker(std::string_view message, std::string_view location, std::string_view thread);

}  // namespace tavik::crash_marker
