#pragma once
// Where a requested save goes, and how a finished save is brought into the
// window's live project.
//
//   auto target = co_await resolve_save_target(state, requested);   // Workspace or SingleFile
//   …snapshot, write the files…
//   auto applied = co_await apply_save_to_state(state, entry, token, media, name, saved_at, mode);
//   // applied->applied is false when an edit arrived during the save: the project stays unsaved

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
enum class ProjectStorageMode : std::uint8_t;
}  // namespace tavik::state::app
namespace tavik::types {
struct MediaItem;
}

namespace tavik::commands::project {

struct ProjectSaveToken;

struct SaveTarget {
    // A workspace folder (holding or to hold `.tavik/`), saved by the
    // multi-file save.
    struct Workspace {
        std::filesystem::path root;
        friend bool operator==(const Workspace&, const Workspace&) = default;
    };
    // One project text file: a legacy `.tavik`/`.tavikproj` file, or the
    // entry of an inline workspace; `extension` picks the file format and
    // `mode` is what the window records after the save.
    struct SingleFile {
        std::filesystem::path path;
        std::string extension;
        state::app::ProjectStorageMode mode;
        friend bool operator==(const SingleFile&, const SingleFile&) = default;
    };

    std::variant<Workspace, SingleFile> kind;

    const Workspace* workspace() const { return std::get_if<Workspace>(&kind); }
    const SingleFile* single_file() const { return std::get_if<SingleFile>(&kind); }
    friend bool operator==(const SaveTarget&, const SaveTarget&) = default;
};

// Whether `requested` is the project's own recorded path: never without a
// recorded path; equal components; or both resolving to one canonical path
// (a path that cannot be resolved counts as different). Blocking.
bool is_same_project_path(const std::optional<std::filesystem::path>& recorded,
                          const std::filesystem::path& requested);

// The folder above `.tavik` when `path` is a workspace entry, else none.
std::optional<std::filesystem::path> root_for_known_split_workspace(const std::filesystem::path& path);

// The refusal to overwrite a split workspace found damaged.
TavikError corrupt_split_rejection();

// EditRejected when `path` cannot be recorded with `mode`: a workspace entry
// as LegacySingle, or anything but a workspace entry as a workspace mode.
Result<void> validate_save_state_path(const std::filesystem::path& path, state::app::ProjectStorageMode mode);

// Gives each item to be installed the cache pointers of the live item with
// its id; items without a live twin keep theirs.
void keep_live_cache_pointers(std::vector<types::MediaItem>& items, const std::vector<types::MediaItem>& live);

// Whether a save to `target` writes the project recorded at `recorded`:
// always without a recorded path; a single file when it is that path; a
// workspace when the recorded path is an entry of that root (components
// compared).
bool targets_open_project(const std::optional<std::filesystem::path>& recorded, const SaveTarget& target);

// Decides the kind of save `requested` calls for, refusing paths that would
// overwrite another project's entry, a damaged split workspace or a project
// of unknown storage form.
runtime::Task<Result<SaveTarget>> resolve_save_target(state::app::AppState& state, std::filesystem::path requested);

// The resolution for the project's own existing entry file: by the layout
// the write gate finds under the folder's workspace lock.
runtime::Task<Result<SaveTarget>> save_target_for_own_entry(state::app::AppState& state, std::filesystem::path entry,
                                                            std::optional<state::app::ProjectStorageMode> mode);

struct AppliedSave {
    std::string project_name;  // the live project's name afterwards
    bool applied = false;      // the live project still matched the token
};

// Records the saved path, time and storage mode in the window; when the
// live project still matches `token` (compared under the project's write
// lock) also installs `media_items` and `name` and clears the unsaved
// flag, otherwise sets it. Nothing changes when the path does not suit the
// mode; a failed comparison changes nothing but the cached server link.
runtime::Task<Result<AppliedSave>> apply_save_to_state(state::app::AppState& state, std::filesystem::path saved_path,
                                                       const ProjectSaveToken& token,
                                                       std::optional<std::vector<types::MediaItem>> media_items,
                                                       std::optional<std::string> name,
                                                       std::chrono::sys_time<std::chrono::nanoseconds> saved_at,
                                                       state::app::ProjectStorageMode mode);

}  // namespace tavik::commands::project
