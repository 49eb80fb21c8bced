#pragma once
// The session lock: a small marker file `.tavik/lock` naming the process that
// opened the project folder. It never blocks anything; an open only asks
// whether the marker was left by another process (a crash leaves it behind).
//
// Content, written plainly (not atomically): "pid={}\nopened_at={}\n", the
// time in RFC 3339 UTC with the offset "+00:00". Only the pid line is read
// back. No function here reports an error: failures are logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::state::session_lock {

inline constexpr std::string_view FILE_NAME = "lock";

// `root`/.tavik/lock.
std::filesystem::path lock_path(const std::filesystem::path& root);

// The file's text for process `pid` opened at `now`.
std::string lock_text(std::uint32_t pid, std::chrono::system_clock::time_point now);

// The process id of the first line that starts with "pid=" (rest trimmed,
// an optional "+", digits only, at most 4294967295); none otherwise.
std::optional<std::uint32_t> lock_pid(std::string_view text);

// Writes this process's lock, under the folder's workspace lifecycle lock
// tried without waiting (skipped with a warning when it is held). Nothing is
// written when `.tavik` is not a folder.
void write_session_lock(const std::filesystem::path& root);

// Deletes the lock under the same tried lock; a missing file is fine.
void remove_session_lock(const std::filesystem::path& root);

// True when the lock exists and names another process, names none or cannot
// be read; false when there is none or it names this process.
bool session_lock_left_by_another_process(const std::filesystem::path& root);

}  // namespace tavik::state::session_lock
