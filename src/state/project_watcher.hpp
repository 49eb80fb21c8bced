#pragma once
// Watches the folder of the open project, and the folders outside it that
// hold the project's media, and tells every window which files something
// other than the application created, modified or removed there
// ("project:files-changed"). The managed `.tavik` folder is left to the
// workspace watcher.
//
// The application announces its own changes beforehand with
// stamp_project_self_write (state/project_self_writes.hpp), and the
// watchers leave what was stamped out.
//
// The window's state holds the watcher in its "project watcher" slot;
// dropping the watcher stops it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "state/project_self_writes.hpp"

namespace tavik::platform {
class AppHandle;
class FsWatcher;
struct FsEvent;
}  // namespace tavik::platform

namespace tavik::state {

inline constexpr std::chrono::milliseconds PROJECT_WATCH_DEBOUNCE{200};
// How many external media folders one cover_media call adds at most.
inline constexpr std::size_t MAX_EXTERNAL_FOLDERS_PER_CALL = 64;

inline constexpr std::string_view PROJECT_FILES_CHANGED_EVENT = "project:files-changed";

class ProjectWatcher {
public:
    // Watches `root` recursively and the folders of `media_paths` one level
    // deep. Io "Watch target is not a directory: {}", "watcher init failed:
    // {}" or "watcher start failed: {}". `app` receives the events; it may be
    // null (nothing is emitted then).
    static Result<ProjectWatcher> start(platform::AppHandle* app, const std::filesystem::path& root,
                                        const std::vector<std::filesystem::path>& media_paths);

    ProjectWatcher(ProjectWatcher&&) noexcept;
    ProjectWatcher& operator=(ProjectWatcher&&) noexcept;
    ~ProjectWatcher();

    // Watches the folders of these media files that are not yet covered, at
    // most MAX_EXTERNAL_FOLDERS_PER_CALL of them per call. Callers hold the
    // window's "project watcher" slot lock.
    void cover_media(const std::vector<std::filesystem::path>& media_paths);

    // The project folder, canonical when that succeeded.
    const std::filesystem::path& root() const { return root_; }
    // The project folder and every external folder whose watch succeeded.
    const std::set<std::filesystem::path>& covered() const { return covered_; }

private:
    ProjectWatcher(std::filesystem::path root, std::unique_ptr<platform::FsWatcher> watcher);

    std::filesystem::path root_;
    std::set<std::filesystem::path> covered_;
    std::unique_ptr<platform::FsWatcher> watcher_;
};

// The paths of one batch sorted by kind, as the events report them.
struct ProjectFileChanges {
    std::vector<std::string> created;
    std::vector<std::string> modified;
    std::vector<std::string> removed;
};

// Sorts one batch's paths: skips `.tavik` and what lies inside it, skips
// paths stamped less than PROJECT_SELF_WRITE_WINDOW before `now`, makes
// paths under `root` relative (others stay absolute) and drops events that
// are neither creations, modifications nor removals.
ProjectFileChanges project_file_changes(const std::vector<platform::FsEvent>& events,
                                        const std::filesystem::path& root,
                                        std::chrono::steady_clock::time_point now);

}  // namespace tavik::state
