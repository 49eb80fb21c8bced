#include "state/workspace_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "utils/utf8.hpp"

namespace tavik::state {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF;

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

bool skipped_component(const fs::path& relative) {
    return std::any_of(relative.begin(), relative.end(), [](const fs::path& part) {
        return part == "autosave" || part == "cache" || part == ".git";
    });
}

void prune_stamps(SelfWrites& stamps, Clock::time_point now) {
    std::erase_if(stamps, [now](const auto& entry) { return entry.second + SELF_WRITE_WINDOW < now; });
}

}  // namespace

std::vector<fs::path> collect_external_paths(const std::vector<WatchEvent>& events, const SelfWrites& self_writes,
                                             const fs::path& root) {
    const fs::path managed = (root / ".tavik").lexically_normal();
    std::vector<fs::path> out;
    for (const WatchEvent& event : events) {
        const fs::path path = event.path.lexically_normal();
        if (path == managed) continue;
        const fs::path relative = path.lexically_relative(managed);
        if (relative.empty() || relative == "." || *relative.begin() == "..") continue;
        if (path.extension() == ".lock") continue;
        if (relative == "materialization.json") continue;
        if (skipped_component(relative)) continue;
        if (auto stamp = self_writes.find(event.path); stamp != self_writes.end()) {
            const auto apart = stamp->second > event.time ? stamp->second - event.time : event.time - stamp->second;
            if (apart <= SELF_WRITE_WINDOW) continue;
        }
        if (std::find(out.begin(), out.end(), event.path) != out.end()) continue;
        out.push_back(event.path);
    }
    return out;
}

struct WorkspaceWatcher::Shared {
    fs::path root;
    Callback callback;
    int inotify_fd = -1;
    int stop_fd = -1;
    std::map<int, fs::path> dirs;  // watch descriptor -> folder; only the watcher thread touches it
    std::mutex mutex;
    SelfWrites self_writes;  // guarded by mutex

    ~Shared() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    // Watches `dir` and every folder below it; folders that cannot be
    // watched are left out (their changes are not reported).
    int watch_tree(const fs::path& dir) {
        const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kWatchMask);
        if (wd < 0) return -errno;
        dirs[wd] = dir;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code type_error;
            if (!it->is_directory(type_error) || it->is_symlink(type_error)) continue;
            const int child = ::inotify_add_watch(inotify_fd, it->path().c_str(), kWatchMask);
            if (child >= 0) dirs[child] = it->path();
        }
        return wd;
    }

    // Reads what is queued; false when the descriptor failed.
    bool read_events(std::vector<WatchEvent>& pending) {
        alignas(inotify_event) std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t got = ::read(inotify_fd, buffer.data(), buffer.size());
            if (got < 0) return errno == EAGAIN || errno == EINTR;
            if (got == 0) return true;
            const auto now = Clock::now();
            for (ssize_t at = 0; at < got;) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof(inotify_event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                if (event.mask & IN_IGNORED) {
                    dirs.erase(event.wd);
                    continue;
                }
                const auto dir = dirs.find(event.wd);
                if (dir == dirs.end()) continue;
                const fs::path path = event.len > 0 ? dir->second / std::string(name) : dir->second;
                if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) watch_tree(path);
                pending.push_back({path, now});
            }
        }
    }

    void deliver(std::vector<WatchEvent>& pending) {
        std::vector<fs::path> paths;
        {
            std::lock_guard guard(mutex);
            paths = collect_external_paths(pending, self_writes, root);
            prune_stamps(self_writes, Clock::now());
        }
        pending.clear();
        if (!paths.empty() && callback) callback(std::move(paths));
    }

    void run() {
        std::vector<WatchEvent> pending;
        bool batching = false;  // a batch is open until `deadline`
        Clock::time_point deadline{};
        for (;;) {
            int timeout = -1;
            if (batching) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
            std::array<pollfd, 2> fds{pollfd{inotify_fd, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (fds[0].revents & POLLIN) {
                if (!read_events(pending)) {
                    // An error batch: dropped, and nothing more can be read.
                    pending.clear();
                    return;
                }
                if (!pending.empty() && !batching) {
                    batching = true;
                    deadline = Clock::now() + WATCH_DEBOUNCE;
                }
            } else if (fds[0].revents != 0) {
                return;
            }
            if (batching && Clock::now() >= deadline) {
                deliver(pending);
                batching = false;
            }
        }
    }
};

Result<std::shared_ptr<WorkspaceWatcher>> WorkspaceWatcher::create(fs::path root, Callback callback) {
    const fs::path managed = root / ".tavik";
    std::error_code ec;
    if (!fs::exists(managed, ec)) {
        return std::unexpected(TavikError::io("workspace .tavik/ does not exist: " + path_text(managed)));
    }
    auto shared = std::make_shared<Shared>();
    shared->root = root;
    shared->callback = std::move(callback);
    shared->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (shared->inotify_fd < 0) return std::unexpected(TavikError::io("watcher init failed: " + os_error(errno)));
    shared->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared->stop_fd < 0) return std::unexpected(TavikError::io("watcher init failed: " + os_error(errno)));
    if (const int wd = shared->watch_tree(managed); wd < 0) {
        return std::unexpected(TavikError::io("watch .tavik/ failed: " + os_error(-wd)));
    }
    std::shared_ptr<WorkspaceWatcher> watcher(new WorkspaceWatcher(std::move(root), shared));
    try {
        watcher->thread_ = std::thread([shared] { shared->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(TavikError::io(std::string("watcher init failed: ") + e.what()));
    }
    return watcher;
}

WorkspaceWatcher::WorkspaceWatcher(fs::path root, std::shared_ptr<Shared> shared)
    : root_(std::move(root)), shared_(std::move(shared)) {}

WorkspaceWatcher::~WorkspaceWatcher() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(shared_->stop_fd, &one, sizeof one);
        thread_.join();
    }
}

void WorkspaceWatcher::stamp_self_write(const fs::path& path) {
    std::lock_guard guard(shared_->mutex);
    prune_stamps(shared_->self_writes, Clock::now());
    shared_->self_writes[path] = Clock::now();
}

}  // namespace tavik::state
