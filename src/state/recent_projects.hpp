#pragma once
// The per-user list of recently opened or saved projects, newest first, at
// most ten entries, kept in `recent-projects.json` in the application data
// folder. Every change reads the file again and rewrites it atomically under
// one process-wide lock; nothing is kept in memory.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::state::recent_projects {

inline constexpr std::string_view FILE_NAME = "recent-projects.json";
inline constexpr std::size_t MAX_RECENTS = 10;

enum class RecentProjectKind { Workspace, LegacyTavik, LegacyTavikproj };
enum class RecentProjectOwnershipKind { Unknown, Personal, Team };

struct RecentProject {
    std::optional<types::project_model::ProjectId> project_id;
    std::string path;
    std::string name;
    json::UtcDateTime last_opened{};
    bool server_linked = false;
    std::optional<RecentProjectKind> kind;
    bool available = true;
    std::optional<RecentProjectOwnershipKind> ownership_kind;
    std::optional<std::string> owner_team_id;

    friend bool operator==(const RecentProject&, const RecentProject&) = default;
};

struct RecentProjectsFile {
    std::vector<RecentProject> projects;
};

// The application's per-user data folder, or "Failed to resolve app data
// dir: {}". `app` may be null (tests, start-up).
std::expected<std::filesystem::path, std::string> instance_data_dir(platform::AppHandle* app);

// The comparison key of a location: trailing "/" removed, unless the text is
// only "/" characters or empty. Textual only.
std::string canonical_path(std::string_view path);

// Workspace for an existing folder, else by the last extension ("tavik",
// "tavikproj", case-sensitive), else none.
std::optional<RecentProjectKind> classify_path(const std::filesystem::path& path);

// The list in file order. A missing or invalid file reads as the newest
// leftover temporary copy that parses (promoted to the file), else empty.
std::vector<RecentProject> load_recents(const std::filesystem::path& data_dir);

// Writes `entries` as the whole file (pretty JSON, two spaces).
runtime::Task<utils::AtomicWriteResult> save_recents(std::filesystem::path data_dir,
                                                     std::vector<RecentProject> entries);

// Moves or adds the project to the top; a failed save is only logged.
runtime::Task<void> add_to_recents(std::filesystem::path data_dir, std::string path, std::string name,
                                   bool server_linked);

// Removes every entry of the location `path` names (an entry file counts as
// its folder; both sides resolved to real paths where they exist). True when
// something was removed, even if saving the shorter list then failed; false
// (and the file untouched) when nothing matched.
runtime::Task<bool> remove_recent(std::filesystem::path data_dir, std::string path);

// Points the entries of `old_path` (compared by canonical_path) at
// `new_path` and `new_name`, in place; nothing is written when none matched.
runtime::Task<void> rename_recent(std::filesystem::path data_dir, std::string old_path, std::string new_path,
                                  std::string new_name);

// Writes an empty list, even over a missing or empty file; a failed save is
// only logged.
runtime::Task<void> clear_recents(std::filesystem::path data_dir);

}  // namespace tavik::state::recent_projects

namespace tavik::json {

template <>
struct Codec<state::recent_projects::RecentProjectKind>
    : Enum<state::recent_projects::RecentProjectKind, "RecentProjectKind"> {
    using K = state::recent_projects::RecentProjectKind;
    static constexpr auto variants = names<K>({{K::Workspace, "workspace"},
                                               {K::LegacyTavik, "legacy-tavik"},
                                               {K::LegacyTavikproj, "legacy-tavikproj"}});
};

template <>
struct Codec<state::recent_projects::RecentProjectOwnershipKind>
    : Enum<state::recent_projects::RecentProjectOwnershipKind, "RecentProjectOwnershipKind"> {
    using K = state::recent_projects::RecentProjectOwnershipKind;
    static constexpr auto variants =
        names<K>({{K::Unknown, "unknown"}, {K::Personal, "personal"}, {K::Team, "team"}});
};

template <>
struct Codec<state::recent_projects::RecentProject>
    : Record<state::recent_projects::RecentProject, "RecentProject"> {
    using R = state::recent_projects::RecentProject;
    static constexpr auto fields = std::tuple{
        field<"project_id">(&R::project_id).with_default(),
        field<"path">(&R::path),
        field<"name">(&R::name),
        field<"last_opened">(&R::last_opened),
        field<"server_linked">(&R::server_linked).with_default(),
        field<"kind">(&R::kind).with_default(),
        field<"available">(&R::available).with_default(),
        field<"ownership_kind">(&R::ownership_kind).skip_if_absent(),
        field<"owner_team_id">(&R::owner_team_id).skip_if_absent(),
    };
};

template <>
struct Codec<state::recent_projects::RecentProjectsFile>
    : Record<state::recent_projects::RecentProjectsFile, "RecentProjectsFile"> {
    using F = state::recent_projects::RecentProjectsFile;
    static constexpr auto fields = std::tuple{field<"projects">(&F::projects)};
};

}  // namespace tavik::json

// Compiled once, in recent_projects.cpp.
TAVIK_JSON_EXTERN(tavik::state::recent_projects::RecentProject);
TAVIK_JSON_EXTERN(tavik::state::recent_projects::RecentProjectsFile);
