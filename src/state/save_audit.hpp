#pragma once
// Append-only audit text files that rotate once into a single older file,
// and the save audit log: one line per save request, for working out later
// what a save was asked to do and where it went.
//
//   save_audit::record(app, line);          // <data folder>/save-audit.log
//   save_audit::append(path, line);         // any audit file of ours

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::project::save_audit {

// Past this size the file is renamed to *.log.1 before the next append.
inline constexpr std::uintmax_t ROTATE_BYTES = 1'048'576;

inline constexpr std::string_view FILE_NAME = "save-audit.log";

// Rotates `path` when it is a regular file larger than ROTATE_BYTES
// (replacing an older rotated file), then appends `line` and a newline. The
// file is created 0600 and never opened through a symbolic link: the lines
// name project folders, which no planted link may redirect elsewhere. Never
// fails its caller: a failure is logged at debug level.
void append(const std::filesystem::path& path, std::string_view line);

// Appends `line` to save-audit.log in the application's data folder, or in
// the per-user runtime folder when the data folder cannot be had (never the
// shared temporary folder). Does nothing without an application handle.
void record(platform::AppHandle* app, std::string_view line);

// The time every audit line starts with: UTC, RFC 3339 with microseconds and
// the offset "+00:00".
std::string stamp(std::chrono::system_clock::time_point now);

// An optional path as the audit lines have always shown it: None, or
// Some("…") with the path as a JSON string.
std::string optional_path_text(const std::optional<std::string>& path);

}  // namespace tavik::commands::project::save_audit
