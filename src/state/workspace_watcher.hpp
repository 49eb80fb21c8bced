#pragma once
// Watches the managed `.tavik` folder of an open workspace project and tells
// the page about files that something other than this window changed there.
//
// One watcher per window whose project has a `.tavik` folder; the window's
// state holds it shared, so that writers can stamp their own writes while the
// watcher's thread delivers events. Changes are gathered into batches over a
// 300 ms window; each batch is filtered (`collect_external_paths`) and, when
// anything is left, handed to the callback once. Dropping the watcher stops
// its thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.hpp"
#include "platform/fs_watcher.hpp"

namespace tavik::state {

// How long a stamped self-write masks events of its path, in either direction.
inline constexpr std::chrono::seconds SELF_WRITE_WINDOW{4};
// The debounce window of one batch.
inline constexpr std::chrono::milliseconds WATCH_DEBOUNCE{300};

// Paths this window wrote itself, with the moment each was stamped.
using SelfWrites = std::map<std::filesystem::path, std::chrono::steady_clock::time_point>;

// The changed paths of one batch that are worth reporting: inside `.tavik`
// (not the folder itself), not a `*.lock` file, not the top-level
// `materialization.json`, not under an `autosave`, `cache` or `.git` folder,
// not stamped in `self_writes` within SELF_WRITE_WINDOW of the event (the
// moment it was first seen), each once, in the order first met. Pure.
std::vector<std::filesystem::path> collect_external_paths(const std::vector<platform::FsEvent>& events,
                                                          const SelfWrites& self_writes,
                                                          const std::filesystem::path& root);

class WorkspaceWatcher {
public:
    using Callback = std::function<void(std::vector<std::filesystem::path>)>;

    // Starts watching `root`/.tavik recursively; batches are delivered on
    // the watcher's own thread. Io
    // "workspace .tavik/ does not exist: {}", "watcher init failed: {}" or
    // "watch .tavik/ failed: {}".
    static Result<std::shared_ptr<WorkspaceWatcher>> create(std::filesystem::path root, Callback callback);

    WorkspaceWatcher(const WorkspaceWatcher&) = delete;
    WorkspaceWatcher& operator=(const WorkspaceWatcher&) = delete;
    ~WorkspaceWatcher();

    // The project folder as given at creation.
    const std::filesystem::path& root() const { return root_; }

    // Announces a write of this window to `path`, so that its event is not
    // reported. Stamps older than SELF_WRITE_WINDOW are dropped first.
    void stamp_self_write(const std::filesystem::path& path);

private:
    struct Shared;
    WorkspaceWatcher(std::filesystem::path root, std::shared_ptr<Shared> shared);

    std::filesystem::path root_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::FsWatcher> watcher_;
};

}  // namespace tavik::state
