#pragma once
// The session snapshot: where the user was (project, sequence, playhead,
// view) when an update restart began, read back by the next process.
// Stored as "session.json" in the application data folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::state::session_snapshot {

inline constexpr std::uint32_t SCHEMA_VERSION = 1;
inline constexpr std::string_view FILE_NAME = "session.json";

struct SessionSnapshot {
    std::uint32_t schema_version = SCHEMA_VERSION;
    std::string project_path;
    std::optional<std::string> active_sequence_id;
    std::optional<std::string> active_sequence_name;
    double playhead_time = 0;
    std::optional<double> timeline_pixels_per_second;
    std::optional<double> timeline_scroll_x;
    std::optional<double> timeline_scroll_y;
    std::optional<std::string> active_workspace_id;
    std::optional<std::string> source_media_id;
    std::optional<std::string> source_media_path;
    std::optional<double> source_time;
    std::optional<double> source_in_point;
    std::optional<double> source_out_point;
    std::optional<bool> agent_panel_open;
    std::optional<bool> agent_panel_expanded;

    friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

// "session.json" in the data folder, or "Failed to resolve app data dir: "
// and the cause.
std::expected<std::filesystem::path, std::string> snapshot_path();

// The key under which the session files know a project: the path without
// its trailing "/" characters (all of them), then, when it is a project's
// entry file, its `.tavik` folder or its root folder, that root folder.
// Other paths stay as trimmed. Looks at the disk; never fails.
std::string open_path(std::string_view path);

// A copy whose `project_path` is replaced by its open_path.
SessionSnapshot normalized(SessionSnapshot snapshot);

// The snapshot stored at `path`; none when the file is missing or
// unreadable, not a record, of another schema version, or names a project
// that is gone. Never changes the file.
std::optional<SessionSnapshot> load_at(const std::filesystem::path& path);

// load_at of snapshot_path(); none when the data folder cannot be resolved.
std::optional<SessionSnapshot> load();

// Deletes the file at `path`; a missing file is fine, other failures are
// logged.
void clear_at(const std::filesystem::path& path);
void clear();

}  // namespace tavik::state::session_snapshot
