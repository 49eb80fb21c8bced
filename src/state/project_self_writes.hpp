#pragma once
// The application's own changes of project files, announced beforehand so
// that no project watcher reports them as made by something else. One
// process-wide table, shared by every project watcher, remembers each stamp
// for PROJECT_SELF_WRITE_WINDOW. It depends on nothing but the file system,
// so that a writer of project files at any layer can stamp.

#include <chrono>
#include <filesystem>

namespace tavik::state {

inline constexpr std::chrono::milliseconds PROJECT_SELF_WRITE_WINDOW{500};

// Announces that the application is about to change, or has just changed,
// the file or folder at `path`, so that no project watcher reports it.
void stamp_project_self_write(const std::filesystem::path& path);

// Whether `path`, as a watcher's event names it, was stamped less than
// PROJECT_SELF_WRITE_WINDOW before `now`.
bool stamped_recently(const std::filesystem::path& path, std::chrono::steady_clock::time_point now);

}  // namespace tavik::state
