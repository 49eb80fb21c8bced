#pragma once
// A multi-file project on disk is a root folder holding `.tavik/project.tavik`.
// These rules decide whether a path names such an entry file and convert
// between the entry file, the `.tavik` folder and the root. Paths are byte
// strings with POSIX component rules (repeated and trailing separators
// ignored, `.` dropped except as the first component of a relative path,
// `..` never resolved). std::filesystem::path splits differently and
// allocates its component list, so the entry path is held as a plain string.

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/path_components.hpp"

namespace tavik::types {

// The last component of `path` when it is an ordinary name (not `/`, `.`
// or `..`).
std::optional<std::string_view> path_name(std::string_view path);
// `path` without its last component, or none for `/` and the empty path.
std::optional<std::string_view> path_parent(std::string_view path);

// Component comparison lives below the application so that every component
// compares paths alike.
using utils::compare_path_components;
using utils::same_path_components;
using utils::strip_path_prefix;

// A path with the shape of a project's entry file: …/.tavik/project.tavik.
class WorkspaceEntryPath {
public:
    // None unless the last two components are `.tavik` and `project.tavik`
    // (exact bytes). The spelling is kept as given. Never touches the disk.
    // A handed-over path is kept without a copy; a borrowed one is copied.
    static std::optional<WorkspaceEntryPath> parse(std::string&& path);
    static std::optional<WorkspaceEntryPath> parse(std::string_view path);
    static bool has_entry_shape(std::string_view path);
    // `root` + `.tavik` + `project.tavik`, a separator inserted only where
    // the text so far is non-empty and does not end in one.
    static WorkspaceEntryPath from_root(std::string_view root);

    const std::string& entry_path() const { return path_; }
    // The folder that holds `.tavik` (the empty path for a relative
    // `.tavik/project.tavik`).
    std::string root_path() const;

    friend bool operator==(const WorkspaceEntryPath&, const WorkspaceEntryPath&) = default;

private:
    explicit WorkspaceEntryPath(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// The project root named by an entry file, a `.tavik` folder or a root
// folder; none when the disk does not show one. At most two stat(2) calls
// that follow links; any error counts as "not a regular file".
std::optional<std::filesystem::path> resolve_workspace_root(const std::filesystem::path& path);

// One comparable spelling of a project location: an entry path becomes its
// root, then realpath(3); the uncanonicalised candidate when that fails.
std::filesystem::path normalize_project_source_path(const std::filesystem::path& path);

}  // namespace tavik::types
