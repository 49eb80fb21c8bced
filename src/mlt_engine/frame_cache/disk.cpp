#include "mlt_engine/frame_cache/disk.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "mlt_engine/frame_cache/ownership.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::frame_cache::disk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tavik::mlt_engine::frame_cache::disk";
constexpr Tick kTickMax = ~Tick{0};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The control files hold no secret, but the folder is the user's own: 0600.
std::expected<utils::UniqueFd, FrameIoError> open_control_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(FrameIoError::from_errno());
    return utils::UniqueFd(fd);
}

// flock, retried when a signal interrupts the wait.
int flock_retry(int fd, int operation) {
    int rc = 0;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

std::optional<struct stat> lstat_of(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool is_plain_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<std::uint64_t, FrameIoError> file_length(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(FrameIoError::from_errno());
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::uint64_t, FrameIoError> available_bytes(const fs::path& root) {
    struct statvfs vfs{};
    if (::statvfs(root.c_str(), &vfs) != 0) return std::unexpected(FrameIoError::from_errno());
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

Tick mtime_nanos(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<Tick>(st.st_mtim.tv_sec) * 1000000000u + static_cast<Tick>(st.st_mtim.tv_nsec);
}

FrameIoError from_code(std::error_code code) { return FrameIoError::from_code(code); }

}  // namespace

DiskStore DiskStore::create(fs::path root, std::uint64_t quota) {
    DiskStore store;
    store.root = std::move(root);
    store.quota = quota;
    // No cache folder at all: nothing is kept on disk.
    if (store.root.empty()) return store;
    const auto owned = claim_directory(store.root);
    if (!owned) {
        log::warn(kLogTarget, "MLT cache directory is not owned; disk tier disabled",
                  {{"error", owned.error().message()}, {"path", store.root.string()}});
        return store;
    }
    if (!*owned) return store;
    store.enabled = true;
    if (auto live = open_control_file(store.root / kLiveFileName)) {
        if (flock_retry(live->get(), LOCK_SH | LOCK_NB) == 0) store.live_lock = std::move(*live);
    }
    auto lock = lock_exclusive(store.root);
    if (!lock) {
        log::warn(kLogTarget, "failed to lock MLT frame cache during startup", {{"error", lock.error().message}});
        store.enabled = false;
        return store;
    }
    store.scan(true);
    store.evict();
    return store;
}

fs::path DiskStore::path_for(const MltFrameCacheKey& key) const {
    return root / (key.file_stem() + std::string(kCacheFileExtension));
}

std::expected<utils::UniqueFd, FrameIoError> DiskStore::lock_exclusive(const fs::path& root) {
    auto fd = open_control_file(root / kLockFileName);
    if (!fd) return fd;
    if (flock_retry(fd->get(), LOCK_EX) != 0) return std::unexpected(FrameIoError::from_errno());
    return fd;
}

void DiskStore::advance_tick() {
    if (tick != kTickMax) ++tick;
}

void DiskStore::forget(const std::string& path) {
    validated.erase(path);
    if (const auto it = entries.find(path); it != entries.end()) {
        total_bytes = saturating_sub(total_bytes, it->second.bytes);
        entries.erase(it);
    }
}

void DiskStore::scan(bool validate) {
    if (!enabled) return;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    struct Found {
        Tick modified;
        std::string path;
        std::uint64_t bytes;
    };
    std::vector<Found> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (is_temp_file(path)) {
            (void)::unlink(path.c_str());
            continue;
        }
        if (!is_cache_file(path)) continue;
        const auto st = lstat_of(path);
        if (!st || !S_ISREG(st->st_mode)) continue;
        if (validate) {
            utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!fd || !format::read_header(fd.get(), static_cast<std::uint64_t>(st->st_size))) {
                (void)::unlink(path.c_str());
                continue;
            }
        }
        found.push_back({mtime_nanos(*st), path.string(), static_cast<std::uint64_t>(st->st_size)});
    }
    entries.clear();
    total_bytes = 0;
    tick = 0;
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified < b.modified; });
    // Modification times seed the clock, so stamps keep their relative age
    // across processes.
    for (auto& file : found) {
        tick = std::max(tick, file.modified);
        advance_tick();
        auto& entry = entries[file.path];
        total_bytes = saturating_sub(total_bytes, entry.bytes);
        entry = {tick, file.bytes};
        total_bytes = saturating_add(total_bytes, file.bytes);
    }
    std::erase_if(validated, [&](const std::string& path) { return !entries.contains(path); });
}

void DiskStore::evict() {
    while (total_bytes > quota && !entries.empty()) {
        const auto victim = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.second.last_used < b.second.last_used;
        });
        const std::string path = victim->first;
        if (auto removed = remove_if_present(path); !removed) {
            log::warn(kLogTarget, "failed to evict MLT cache file",
                      {{"error", removed.error().message()}, {"path", path}});
            return;
        }
        forget(path);
    }
}

std::expected<void, FrameIoError> DiskStore::store(const MltFrameCacheKey& key, const BgraFrame& frame) {
    if (!enabled) return {};
    auto lock = lock_exclusive(root);
    if (!lock) return std::unexpected(lock.error());
    scan(false);
    if (auto made = create_private_directories(root); !made) return std::unexpected(from_code(made.error()));
    const auto target = path_for(key);
    const std::string target_text = target.string();
    if (const auto st = lstat_of(target); st && S_ISREG(st->st_mode)) {
        utils::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        std::optional<std::uint64_t> length;
        if (fd) {
            if (auto len = file_length(fd.get()); len && format::read_frame(fd.get(), *len)) length = *len;
        }
        if (length) {
            // An intact copy is already there: only the bookkeeping moves.
            validated.insert(target_text);
            advance_tick();
            auto& entry = entries[target_text];
            total_bytes = saturating_sub(total_bytes, entry.bytes);
            entry = {tick, *length};
            total_bytes = saturating_add(total_bytes, *length);
            return {};
        }
        if (auto removed = remove_if_present(target); !removed) return std::unexpected(from_code(removed.error()));
        forget(target_text);
    }
    const auto temp = root / ("." + key.file_stem() + "." + utils::Uuid::v4().to_string() + ".tmp");
    const auto pixels = frame.bytes.size();
    if (auto shape = format::validate_shape(frame, pixels, saturating_add(pixels, format::kHeaderBytes)); !shape) {
        return shape;
    }
    {
        utils::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) return std::unexpected(FrameIoError::from_errno());
        // A failed write leaves the temporary file for the next scan.
        if (auto wrote = format::write_frame(fd.get(), frame); !wrote) return wrote;
        if (::close(fd.release()) != 0) return std::unexpected(FrameIoError::from_errno());
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const auto failure = FrameIoError::from_errno();
        (void)::unlink(temp.c_str());
        // Another process stored the same frame first: theirs serves.
        if (!is_plain_file(target)) return std::unexpected(failure);
    }
    const auto st = lstat_of(target);
    if (!st) return std::unexpected(FrameIoError::from_errno());
    validated.insert(target_text);
    written.insert(target_text);
    touch(target, static_cast<std::uint64_t>(st->st_size));
    evict();
    return {};
}

std::expected<std::optional<BgraFrame>, FrameIoError> DiskStore::load(const MltFrameCacheKey& key) {
    if (!enabled) return std::nullopt;
    auto lock = lock_exclusive(root);
    if (!lock) return std::unexpected(lock.error());
    const auto path = path_for(key);
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT) {
            forget(path.string());
            return std::nullopt;
        }
        return std::unexpected(FrameIoError::from_errno());
    }
    auto length = file_length(fd.get());
    if (!length) return std::unexpected(length.error());
    auto frame = format::read_frame(fd.get(), *length);
    if (!frame) return std::unexpected(frame.error());
    // The modification time is the cross-process age of the file.
    if (::futimens(fd.get(), nullptr) != 0) return std::unexpected(FrameIoError::from_errno());
    validated.insert(path.string());
    touch(path, *length);
    return std::optional<BgraFrame>(std::move(*frame));
}

void DiskStore::remove(const MltFrameCacheKey& key) {
    const auto path = path_for(key);
    auto lock = lock_exclusive(root);
    if (!lock) {
        log::warn(kLogTarget, "failed to remove MLT cache file", {{"error", lock.error().message}, {"path", path.string()}});
        return;
    }
    if (auto removed = remove_if_present(path); !removed) {
        log::warn(kLogTarget, "failed to remove MLT cache file",
                  {{"error", removed.error().message()}, {"path", path.string()}});
        return;
    }
    forget(path.string());
}

std::expected<void, FrameIoError> DiskStore::remove_path(const fs::path& path) {
    if (auto removed = remove_if_present(path); !removed) return std::unexpected(from_code(removed.error()));
    forget(path.string());
    return {};
}

void DiskStore::touch(const fs::path& path, std::uint64_t bytes) {
    advance_tick();
    auto& entry = entries[path.string()];
    total_bytes = saturating_sub(total_bytes, entry.bytes);
    entry = {tick, bytes};
    total_bytes = saturating_add(total_bytes, bytes);
}

void DiskStore::note_independent_read(const MltFrameCacheKey& key) {
    const auto it = entries.find(path_for(key).string());
    if (it == entries.end()) return;
    advance_tick();
    it->second.last_used = tick;
}

bool DiskStore::contains_all(std::span<const MltFrameCacheKey> keys) const {
    if (!enabled) return false;
    return std::all_of(keys.begin(), keys.end(), [&](const MltFrameCacheKey& key) {
        const auto path = path_for(key);
        return entries.contains(path.string()) && is_plain_file(path);
    });
}

std::expected<bool, FrameIoError> DiskStore::reserve_space_with(std::uint64_t free_floor, std::uint64_t bytes,
                                                                const std::function<bool()>& still_wanted) {
    if (!enabled || !still_wanted()) return false;
    std::uint64_t needed = 0;
    if (__builtin_add_overflow(free_floor, bytes, &needed)) {
        return std::unexpected(FrameIoError::invalid_input("cache space reservation overflow"));
    }
    auto lock = open_control_file(root / kLockFileName);
    if (!lock) return std::unexpected(lock.error());
    // Never waits inside the lock call: a caller whose request went stale
    // must be able to give up.
    for (;;) {
        if (!still_wanted()) return false;
        if (flock_retry(lock->get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK) return std::unexpected(FrameIoError::from_errno());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!still_wanted()) return false;
    const auto owned = claim_directory(root);
    if (!owned) return std::unexpected(from_code(owned.error()));
    if (!*owned) return false;
    auto available = available_bytes(root);
    if (!available) return std::unexpected(available.error());
    if (*available >= needed) return still_wanted();
    const std::uint64_t deficit = needed - *available;
    scan(false);
    struct Candidate {
        Tick last_used;
        std::string path;
        std::uint64_t bytes;
    };
    std::vector<Candidate> oldest_first;
    oldest_first.reserve(entries.size());
    for (const auto& [path, entry] : entries) oldest_first.push_back({entry.last_used, path, entry.bytes});
    std::sort(oldest_first.begin(), oldest_first.end(),
              [](const Candidate& a, const Candidate& b) { return a.last_used < b.last_used; });
    std::uint64_t freed = 0;
    for (const auto& candidate : oldest_first) {
        if (freed >= deficit) break;
        if (!still_wanted()) return false;
        struct stat st{};
        if (::lstat(candidate.path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(FrameIoError::from_errno());
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (auto removed = remove_path(candidate.path); !removed) return std::unexpected(removed.error());
        freed = saturating_add(freed, candidate.bytes);
    }
    if (!still_wanted()) return false;
    available = available_bytes(root);
    if (!available) return std::unexpected(available.error());
    return *available >= needed;
}

namespace {

bool is_real_directory(const fs::path& path) {
    const auto st = lstat_of(path);
    return st && S_ISDIR(st->st_mode);
}

// Empties one owned frame folder of another version when no running process
// holds it live. Answers the files deleted.
std::size_t prune_candidate(const fs::path& candidate) {
    if (!is_owned(candidate)) {
        (void)::rmdir(candidate.c_str());
        return 0;
    }
    auto live = open_control_file(candidate / kLiveFileName);
    if (!live || flock_retry(live->get(), LOCK_EX | LOCK_NB) != 0) return 0;
    auto lock = open_control_file(candidate / kLockFileName);
    if (!lock || flock_retry(lock->get(), LOCK_EX) != 0) return 0;
    std::error_code ec;
    fs::directory_iterator it(candidate, ec);
    if (ec) return 0;
    std::size_t removed = 0;
    bool failed = false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            failed = true;
            break;
        }
        const auto& path = it->path();
        if (!is_cache_file(path) && !is_temp_file(path)) continue;
        if (remove_if_present(path)) {
            ++removed;
        } else {
            failed = true;
        }
    }
    if (failed || !release_directory(candidate)) return removed;
    live->reset();
    lock->reset();
    (void)::unlink((candidate / kLockFileName).c_str());
    (void)::unlink((candidate / kLiveFileName).c_str());
    // Fails, and keeps the folder, when anything not ours is left in it.
    (void)::rmdir(candidate.c_str());
    return removed;
}

}  // namespace

std::size_t prune_other_versions(const fs::path& frame_root) {
    const auto version_folder = frame_root.parent_path();
    const auto versions_folder = version_folder.parent_path();
    if (frame_root.empty() || version_folder.empty() || versions_folder.empty() || version_folder == frame_root ||
        versions_folder == version_folder) {
        return 0;
    }
    std::error_code ec;
    if (!fs::is_directory(version_folder, ec) || !fs::is_directory(versions_folder, ec)) return 0;
    fs::directory_iterator it(versions_folder, ec);
    if (ec) return 0;
    std::size_t removed = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto entry = it->path();
        if (!is_real_directory(entry) || entry.filename() == version_folder.filename()) continue;
        for (const char* name : {"frames-v2", "frames-v3"}) {
            const auto candidate = entry / name;
            if (is_real_directory(candidate)) removed += prune_candidate(candidate);
        }
        (void)::rmdir(entry.c_str());
    }
    return removed;
}

}  // namespace tavik::mlt_engine::frame_cache::disk
