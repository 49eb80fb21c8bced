#pragma once
// The media audit log: one append-only line per change the application makes
// to users' media files (copies in, moves, renames, relinks, trash, sweeps),
// so that such changes can be traced afterwards. `record_state` writes a
// repeated condition (a referenced file that is missing) once until
// `clear_state` says it ended.
//
//   media_audit::record("bin-move", from, "to=" + to.string());
//   media_audit::record_state("graph-ref-missing", path, "source=missing_media_paths");
//
// Nothing here reports an error: a media change is never refused because its
// audit line could not be written.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::project::media_audit {

inline constexpr std::string_view FILE_NAME = "media-audit.log";

// Sets the log to `media-audit.log` in this instance's data folder, once:
// later calls keep the first path. Without a data folder it warns and the
// log stays unset, so every later record is dropped.
void set_audit_dir(platform::AppHandle& app);

// Sets the log file itself (the first value stays); true when this call set
// it. For the start-up hook above and for tests.
bool set_audit_path(std::filesystem::path path);

// The log file, when set.
std::optional<std::filesystem::path> audit_path();

// One line: the time (RFC 3339, "+00:00", fraction only as long as needed),
// "pid=N", "action=…", "path=…" (invalid UTF-8 shown as U+FFFD) and the
// detail, joined by single spaces (an empty detail leaves the last space).
std::string audit_line(std::chrono::system_clock::time_point now, long pid, std::string_view action,
                       const std::filesystem::path& path, std::string_view detail);

// Appends one line through the shared audit appender (rotated past 1 MiB);
// nothing while the log is unset.
void record(std::string_view action, const std::filesystem::path& path, std::string_view detail);

// As `record`, but only the first time for this action and path until
// `clear_state` forgets them; the detail does not count in the key.
void record_state(std::string_view action, std::string_view path, std::string_view detail);
void clear_state(std::string_view action, std::string_view path);

}  // namespace tavik::commands::project::media_audit
