// The inotify side of the debounced file-system watcher: the watch table, the
// reading of raw events and the delivery thread.

#include "platform/fs_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "utils/unique_fd.hpp"

namespace tavik::platform {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_EXCL_UNLINK;

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

bool is_under(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// `path` with its leading `from` replaced by `to`.
fs::path rebase(const fs::path& path, const fs::path& from, const fs::path& to) {
    fs::path out = to;
    auto p = path.begin();
    for (auto f = from.begin(); f != from.end(); ++f) ++p;
    for (; p != path.end(); ++p) out /= *p;
    return out;
}

FsEvent make_event(FsEventKind kind, FsModifyKind modify, fs::path path, Clock::time_point time) {
    return FsEvent{kind, modify, {std::move(path)}, time};
}

}  // namespace

struct FsWatcher::Impl {
    struct Watch {
        fs::path path;
        bool recursive = false;  // folders that appear below are watched too
        bool root = false;       // watched by request, not found by a walk
    };

    std::chrono::milliseconds debounce{};
    Handler handler;
    utils::UniqueFd inotify;
    utils::UniqueFd stop;
    std::thread thread;

    std::mutex mutex;  // guards watches; callers of watch() and the thread share it
    std::map<int, Watch> watches;

    // Only the delivery thread touches these.
    std::vector<FsEvent> pending;
    std::vector<std::string> errors;
    std::map<std::uint32_t, fs::path> moved_from;  // rename cookie -> old path, within this batch

    // Adds one watch; the descriptor or -errno.
    int add_one(const fs::path& folder, bool recursive, bool root) {
        const std::uint32_t mask = kMask | IN_ONLYDIR | (root ? 0U : static_cast<std::uint32_t>(IN_DONT_FOLLOW));
        const int wd = ::inotify_add_watch(inotify.get(), folder.c_str(), mask);
        if (wd < 0) return -errno;
        std::lock_guard guard(mutex);
        Watch& watch = watches[wd];
        // The same folder watched again keeps the widest mode it was given.
        if (watch.path.empty()) watch.path = folder;
        watch.recursive = watch.recursive || recursive;
        watch.root = watch.root || root;
        return wd;
    }

    // Watches every folder below `folder`. With `announce`, what is found
    // there is reported as created: it appeared with a new folder, before
    // the folder's own watch could see it.
    void add_below(const fs::path& folder, Clock::time_point now, bool announce) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (announce) {
                merge_into_batch(pending, make_event(FsEventKind::Create, FsModifyKind::None, it->path(), now));
            }
            std::error_code type_error;
            if (it->is_symlink(type_error) || !it->is_directory(type_error)) continue;
            add_one(it->path(), true, false);
        }
    }

    std::optional<Watch> watch_of(int wd) {
        std::lock_guard guard(mutex);
        const auto found = watches.find(wd);
        if (found == watches.end()) return std::nullopt;
        return found->second;
    }

    // A folder renamed inside the watched tree keeps its watches; their
    // paths follow the new name.
    void rename_watches(const fs::path& from, const fs::path& to) {
        std::lock_guard guard(mutex);
        for (auto& [wd, watch] : watches) {
            if (is_under(watch.path, from)) watch.path = rebase(watch.path, from, to);
        }
    }

    // A folder moved out of the watched tree is no longer ours to report.
    void drop_watches_under(const fs::path& folder) {
        std::lock_guard guard(mutex);
        for (auto it = watches.begin(); it != watches.end();) {
            if (!it->second.root && is_under(it->second.path, folder)) {
                ::inotify_rm_watch(inotify.get(), it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void take(const inotify_event& event, std::string_view name, Clock::time_point now) {
        if (event.mask & IN_Q_OVERFLOW) {
            errors.emplace_back("inotify event queue overflowed; some changes were not seen");
            return;
        }
        if (event.mask & IN_IGNORED) {
            std::lock_guard guard(mutex);
            watches.erase(event.wd);
            return;
        }
        const std::optional<Watch> watch = watch_of(event.wd);
        if (!watch) return;
        const bool is_dir = (event.mask & IN_ISDIR) != 0;
        if (event.mask & IN_DELETE_SELF) {
            // Folders below a root are reported by their parent's watch.
            if (watch->root) {
                merge_into_batch(pending, make_event(FsEventKind::Remove, FsModifyKind::None, watch->path, now));
            }
            return;
        }
        if (name.empty()) return;
        const fs::path path = watch->path / std::string(name);
        if (event.mask & IN_CREATE) {
            merge_into_batch(pending, make_event(FsEventKind::Create, FsModifyKind::None, path, now));
            if (is_dir && watch->recursive && add_one(path, true, false) >= 0) add_below(path, now, true);
        } else if (event.mask & IN_DELETE) {
            merge_into_batch(pending, make_event(FsEventKind::Remove, FsModifyKind::None, path, now));
        } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
            merge_into_batch(pending, make_event(FsEventKind::Modify, FsModifyKind::Data, path, now));
        } else if (event.mask & IN_ATTRIB) {
            merge_into_batch(pending, make_event(FsEventKind::Modify, FsModifyKind::Metadata, path, now));
        } else if (event.mask & IN_MOVED_FROM) {
            moved_from[event.cookie] = path;
            merge_into_batch(pending, make_event(FsEventKind::Modify, FsModifyKind::Name, path, now));
        } else if (event.mask & IN_MOVED_TO) {
            take_moved_to(event.cookie, path, is_dir && watch->recursive, now);
        }
    }

    void take_moved_to(std::uint32_t cookie, const fs::path& path, bool watch_it, Clock::time_point now) {
        const auto from = moved_from.find(cookie);
        if (from != moved_from.end()) {
            const fs::path old_path = from->second;
            moved_from.erase(from);
            const auto half = std::find_if(pending.rbegin(), pending.rend(), [&](const FsEvent& e) {
                return e.kind == FsEventKind::Modify && e.modify == FsModifyKind::Name && e.paths.size() == 1 &&
                       e.paths.front() == old_path;
            });
            if (half != pending.rend()) {
                half->paths.push_back(path);
                rename_watches(old_path, path);
                return;
            }
        }
        merge_into_batch(pending, make_event(FsEventKind::Modify, FsModifyKind::Name, path, now));
        if (watch_it && add_one(path, true, false) >= 0) add_below(path, now, false);
    }

    // Reads what is queued; false when the descriptor failed.
    bool read_events() {
        alignas(inotify_event) std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t got = ::read(inotify.get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) return true;
                errors.push_back("inotify read failed: " + os_error(errno));
                return false;
            }
            if (got == 0) return true;
            const auto now = Clock::now();
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof(inotify_event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                take(event, event.len > 0 ? std::string_view(name, ::strnlen(name, event.len)) : std::string_view{},
                     now);
            }
        }
    }

    void deliver() {
        // Folders moved out of the tree: their halves found no partner.
        for (const auto& [cookie, old_path] : moved_from) drop_watches_under(old_path);
        moved_from.clear();
        std::vector<FsEvent> events = std::exchange(pending, {});
        std::vector<std::string> failures = std::exchange(errors, {});
        if (!events.empty()) handler(FsBatch{std::move(events), {}});
        if (!failures.empty()) handler(FsBatch{{}, std::move(failures)});
    }

    void run() {
        bool batching = false;  // a batch is open until `deadline`
        Clock::time_point deadline{};
        for (;;) {
            int timeout = -1;
            if (batching) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
            std::array<pollfd, 2> fds{pollfd{inotify.get(), POLLIN, 0}, pollfd{stop.get(), POLLIN, 0}};
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR) {
                errors.push_back("inotify poll failed: " + os_error(errno));
                deliver();
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents & POLLIN) {
                const bool healthy = read_events();
                if (!healthy) {
                    deliver();
                    return;
                }
                if (!batching && (!pending.empty() || !errors.empty())) {
                    batching = true;
                    deadline = Clock::now() + debounce;
                }
            } else if (fds[0].revents != 0) {
                errors.emplace_back("inotify descriptor failed");
                deliver();
                return;
            }
            if (batching && Clock::now() >= deadline) {
                deliver();
                batching = false;
            }
        }
    }
};

std::expected<std::unique_ptr<FsWatcher>, std::string> FsWatcher::create(std::chrono::milliseconds debounce,
                                                                         Handler handler) {
    auto impl = std::make_shared<Impl>();
    impl->debounce = debounce;
    impl->handler = std::move(handler);
    impl->inotify = utils::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!impl->inotify) return std::unexpected(os_error(errno));
    impl->stop = utils::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!impl->stop) return std::unexpected(os_error(errno));
    try {
        impl->thread = std::thread([impl] { impl->run(); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
    return std::unique_ptr<FsWatcher>(new FsWatcher(std::move(impl)));
}

FsWatcher::FsWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

FsWatcher::~FsWatcher() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(impl_->stop.get(), &one, sizeof one);
    if (!impl_->thread.joinable()) return;
    // Dropped by its own handler: the thread ends on its next turn and keeps
    // its share of the state until then.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

std::expected<void, std::string> FsWatcher::watch(const fs::path& folder, WatchMode mode) {
    const bool recursive = mode == WatchMode::Recursive;
    const int wd = impl_->add_one(folder, recursive, true);
    if (wd < 0) return std::unexpected(os_error(-wd) + ": " + folder.string());
    // What is already there is not announced, so the batch stays the
    // thread's own.
    if (recursive) impl_->add_below(folder, Clock::now(), false);
    return {};
}

}  // namespace tavik::platform
