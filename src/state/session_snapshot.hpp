#pragma once
// The session snapshot: where the user was (project, sequence, playhead,
// view) when an update restart began, read back by the next process.
// Stored as "session.json" in the application data folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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

// A copy whose `project_path` has lost its trailing "/" and, when it lies
// inside a project folder (the entry file, the `.tavik` folder or anything
// below the root), names that project folder instead. Looks at the disk.
SessionSnapshot normalized(SessionSnapshot snapshot);

// The stored snapshot; none when the file is missing or unreadable, of
// another schema version, or names a project folder that is gone.
std::optional<SessionSnapshot> load();

// Deletes the file; a missing file is fine, other failures are logged.
void clear();

}  // namespace tavik::state::session_snapshot
