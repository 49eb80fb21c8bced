#include "state/workspace_watcher.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "state/watcher_paths.hpp"
#include "utils/atomic_write.hpp"
#include "utils/utf8.hpp"

namespace tavik::state {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool skipped_component(const fs::path& relative) {
    return std::any_of(relative.begin(), relative.end(), [](const fs::path& part) {
        return part == "autosave" || part == "cache" || part == ".git";
    });
}

void prune_stamps(SelfWrites& stamps, Clock::time_point now) {
    std::erase_if(stamps, [now](const auto& entry) { return entry.second + SELF_WRITE_WINDOW < now; });
}

bool stamped_near(const SelfWrites& self_writes, const fs::path& path, Clock::time_point seen) {
    const auto stamp = self_writes.find(path);
    if (stamp == self_writes.end()) return false;
    const auto apart = stamp->second > seen ? stamp->second - seen : seen - stamp->second;
    return apart <= SELF_WRITE_WINDOW;
}

// The file a temporary of our atomic writers stands for: they write
// "<file>.tmp.<pid>" or "<file>.tmp.<pid>.<uuid>" beside the file and
// rename it over, and only the file itself is stamped.
std::optional<fs::path> written_through(const fs::path& path) {
    const std::string name = path.filename().native();
    const std::size_t at = name.rfind(".tmp.");
    if (at == std::string::npos || at == 0) return std::nullopt;
    const std::size_t digits = at + 5;
    std::size_t end = digits;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == digits || (end != name.size() && name[end] != '.')) return std::nullopt;
    return path.parent_path() / name.substr(0, at);
}

// Whether one path of a batch is worth reporting, apart from repeats.
bool external(const fs::path& given, Clock::time_point seen, const SelfWrites& self_writes, const fs::path& managed) {
    const fs::path path = given.lexically_normal();
    if (path == managed) return false;
    const fs::path relative = path.lexically_relative(managed);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return false;
    if (path.extension() == ".lock") return false;
    if (relative == "materialization.json") return false;
    if (skipped_component(relative)) return false;
    if (stamped_near(self_writes, given, seen)) return false;
    if (const auto file = written_through(given); file && stamped_near(self_writes, *file, seen)) return false;
    return true;
}

}  // namespace

std::vector<fs::path> collect_external_paths(const std::vector<platform::FsEvent>& events,
                                             const SelfWrites& self_writes, const fs::path& root) {
    const fs::path managed = (root / ".tavik").lexically_normal();
    std::vector<fs::path> out;
    for (const platform::FsEvent& event : events) {
        for (const fs::path& path : event.paths) {
            if (!external(path, event.time, self_writes, managed)) continue;
            if (std::find(out.begin(), out.end(), path) != out.end()) continue;
            out.push_back(path);
        }
    }
    return out;
}

struct WorkspaceWatcher::Shared {
    std::mutex mutex;
    SelfWrites self_writes;  // guarded by mutex
};

Result<std::shared_ptr<WorkspaceWatcher>> WorkspaceWatcher::create(fs::path root, Callback callback) {
    const fs::path managed = root / ".tavik";
    std::error_code ec;
    if (!fs::exists(managed, ec)) {
        return std::unexpected(TavikError::io("workspace .tavik/ does not exist: " + path_text(managed)));
    }
    auto shared = std::make_shared<Shared>();
    // The handler keeps its own share of the stamps and a copy of the root,
    // so it never reaches back into the watcher object.
    auto on_batch = [shared, root, callback = std::move(callback)](platform::FsBatch batch) {
        if (!batch.errors.empty()) return;  // dropped without a log
        std::vector<fs::path> paths;
        {
            std::lock_guard guard(shared->mutex);
            paths = collect_external_paths(batch.events, shared->self_writes, root);
            prune_stamps(shared->self_writes, Clock::now());
        }
        if (!paths.empty() && callback) callback(std::move(paths));
    };
    auto watcher = platform::FsWatcher::create(WATCH_DEBOUNCE, std::move(on_batch));
    if (!watcher) return std::unexpected(TavikError::io("watcher init failed: " + watcher.error()));
    if (auto watched = (*watcher)->watch(managed, platform::WatchMode::Recursive); !watched) {
        return std::unexpected(TavikError::io("watch .tavik/ failed: " + watched.error()));
    }
    std::shared_ptr<WorkspaceWatcher> out(new WorkspaceWatcher(std::move(root), std::move(shared)));
    out->watcher_ = std::move(*watcher);
    return out;
}

WorkspaceWatcher::WorkspaceWatcher(fs::path root, std::shared_ptr<Shared> shared)
    : root_(std::move(root)), shared_(std::move(shared)) {}

WorkspaceWatcher::~WorkspaceWatcher() = default;

void WorkspaceWatcher::stamp_self_write(const fs::path& path) {
    std::lock_guard guard(shared_->mutex);
    const auto now = Clock::now();
    prune_stamps(shared_->self_writes, now);
    // The temporary a write goes through beside the file counts with it
    // (`written_through`).
    shared_->self_writes[path] = now;
}

}  // namespace tavik::state
