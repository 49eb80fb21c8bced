#include "mlt_engine/frame_cache/disk_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "mlt_engine/frame_cache/ownership.hpp"
#include "preview/scrub_diag.hpp"
#include "runtime_cache/runtime_cache.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::mlt_engine::frame_cache {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::string_view kLogTarget = "tavik::mlt_engine::frame_cache::disk_handle";

bool is_plain_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

double to_ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

struct MltFrameDisk::Shared {
    explicit Shared(disk::DiskStore s) : store(std::move(s)) {}
    std::mutex mutex;
    disk::DiskStore store;
};

MltFrameDisk MltFrameDisk::create(fs::path root, std::uint64_t quota) {
    MltFrameDisk handle;
    auto store = disk::DiskStore::create(std::move(root), quota);
    if (store.enabled) handle.root_ = std::make_shared<const fs::path>(store.root);
    handle.shared_ = std::make_shared<Shared>(std::move(store));
    return handle;
}

void MltFrameDisk::route(disk::DiskStore& store) const {
    if (!routed_) return;
    const auto frame_root = runtime_cache::frame_root();
    const auto location = runtime_cache::location_generation();
    if (!utils::same_path_components(store.root.native(), frame_root.native()) ||
        store.seen_location_generation != location) {
        // Assigning drops the old store, and with it its liveness lock.
        store = disk::DiskStore::create(frame_root, runtime_cache::preferred_max_bytes());
        store.seen_location_generation = location;
    }
    const auto sweep = runtime_cache::sweep_generation();
    if (sweep != store.seen_sweep_generation) {
        if (!store.enabled) {
            store.seen_sweep_generation = sweep;
        } else if (auto lock = disk::DiskStore::lock_exclusive(store.root)) {
            store.scan(false);
            store.seen_sweep_generation = sweep;
        }  // else: retried at the next operation
    }
    store.quota = runtime_cache::frame_budget();
}

void MltFrameDisk::fail_over() const {
    fs::path root;
    {
        std::lock_guard lock(shared_->mutex);
        root = shared_->store.root;
    }
    runtime_cache::write_failed(root);
}

std::pair<std::uint64_t, std::uint64_t> MltFrameDisk::status() const {
    const auto started = Clock::now();
    std::unique_lock lock(shared_->mutex);
    route(shared_->store);
    const auto waited = Clock::now() - started;
    const std::pair<std::uint64_t, std::uint64_t> figures{shared_->store.entries.size(), shared_->store.total_bytes};
    lock.unlock();
    lock_diag("status", started, waited);
    return figures;
}

bool MltFrameDisk::contains_all(std::span<const MltFrameCacheKey> keys) const {
    std::lock_guard lock(shared_->mutex);
    route(shared_->store);
    return shared_->store.contains_all(keys);
}

DiskPresence MltFrameDisk::try_contains_all(std::span<const MltFrameCacheKey> keys) const {
    std::unique_lock lock(shared_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return DiskPresence::Unknown;
    const auto& store = shared_->store;
    if (routed_ && (runtime_cache::location_generation() != store.seen_location_generation ||
                    runtime_cache::sweep_generation() != store.seen_sweep_generation)) {
        return DiskPresence::Unknown;
    }
    return store.contains_all(keys) ? DiskPresence::Yes : DiskPresence::No;
}

bool MltFrameDisk::confirm_validated(const MltFrameCacheKey& key) const {
    std::lock_guard lock(shared_->mutex);
    auto& store = shared_->store;
    route(store);
    const auto path = store.path_for(key);
    if (!store.enabled || !store.validated.contains(path.string()) || !is_plain_file(path)) return false;
    (void)::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    store.note_independent_read(key);
    return true;
}

std::expected<void, FrameIoError> MltFrameDisk::clear() const {
    std::lock_guard lock(shared_->mutex);
    auto& store = shared_->store;
    route(store);
    store.validated.clear();
    std::error_code ec;
    if (!store.enabled || !fs::is_directory(store.root, ec)) {
        store.entries.clear();
        store.total_bytes = 0;
        return {};
    }
    auto file_lock = disk::DiskStore::lock_exclusive(store.root);
    if (!file_lock) return std::unexpected(file_lock.error());
    fs::directory_iterator it(store.root, ec);
    if (ec) return std::unexpected(FrameIoError::from_code(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(FrameIoError::from_code(ec));
        const auto& path = it->path();
        if (!is_cache_file(path) && !is_temp_file(path)) continue;
        if (auto removed = remove_if_present(path); !removed) return std::unexpected(FrameIoError::from_code(removed.error()));
    }
    store.entries.clear();
    store.total_bytes = 0;
    return {};
}

std::expected<std::size_t, FrameIoError> MltFrameDisk::remove_session_frames() const {
    std::lock_guard lock(shared_->mutex);
    auto& store = shared_->store;
    route(store);
    const auto written = std::exchange(store.written, {});
    const auto durable = std::exchange(store.durable, {});
    if (!store.enabled) return 0;
    auto file_lock = disk::DiskStore::lock_exclusive(store.root);
    if (!file_lock) return std::unexpected(file_lock.error());
    std::optional<FrameIoError> first_error;
    std::size_t removed = 0;
    for (const auto& path : written) {
        if (durable.contains(path)) continue;
        if (auto gone = remove_if_present(path); !gone) {
            if (!first_error) first_error = FrameIoError::from_code(gone.error());
            continue;
        }
        store.forget(path);
        ++removed;
    }
    if (first_error) return std::unexpected(*first_error);
    return removed;
}

std::expected<bool, FrameIoError> MltFrameDisk::store_if(const MltFrameCacheKey& key, const BgraFrame& frame,
                                                         const Guard& guard) const {
    const auto started = Clock::now();
    std::unique_lock lock(shared_->mutex);
    route(shared_->store);
    const auto waited = Clock::now() - started;
    if (!guard()) return false;
    auto stored = shared_->store.store(key, frame);
    lock.unlock();
    lock_diag("store", started, waited);
    if (stored) return true;
    if (!routed_) return std::unexpected(stored.error());
    // One second chance, in whatever folder the runtime cache falls back to.
    fail_over();
    lock.lock();
    route(shared_->store);
    if (!guard()) return false;
    auto again = shared_->store.store(key, frame);
    if (!again) return std::unexpected(again.error());
    return true;
}

std::expected<std::optional<MltFrameDisk::BgraFrame>, FrameIoError> MltFrameDisk::load_independent_if(
    const MltFrameCacheKey& key, const Guard& guard) const {
    if (!guard()) return std::nullopt;
    fs::path folder;
    if (routed_) {
        folder = runtime_cache::frame_root();
    } else if (root_) {
        folder = *root_;
    }
    if (folder.empty()) return std::nullopt;
    const auto path = folder / (key.file_stem() + std::string(kCacheFileExtension));
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        const auto failure = FrameIoError::from_errno();
        if (failure.not_found()) return std::nullopt;
        if (!routed_) return std::unexpected(failure);
        runtime_cache::write_failed(folder);
        log::debug(kLogTarget, "frame disk unavailable; render from MLT instead", {{"error", failure.message}});
        return std::nullopt;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(FrameIoError::from_errno());
    auto frame = format::read_frame(fd.get(), static_cast<std::uint64_t>(st.st_size));
    if (!frame) {
        fd.reset();
        // Only a second read under the store's locks may delete the file: a
        // concurrent store may have been replacing it.
        std::unique_lock lock(shared_->mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            if (auto reload = shared_->store.load(key); !reload) shared_->store.remove(key);
        }
        return std::unexpected(frame.error());
    }
    (void)::futimens(fd.get(), nullptr);
    std::unique_lock lock(shared_->mutex, std::try_to_lock);
    if (lock.owns_lock()) shared_->store.note_independent_read(key);
    return std::optional<BgraFrame>(std::move(*frame));
}

std::expected<bool, FrameIoError> MltFrameDisk::reserve_space_if(std::uint64_t free_floor, std::uint64_t bytes,
                                                                 const Guard& still_wanted) const {
    if ((!routed_ && !root_) || !still_wanted()) return false;
    std::unique_lock lock(shared_->mutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (!still_wanted()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto& store = shared_->store;
    route(store);
    if (routed_ && (!store.enabled || store.quota < bytes)) return false;
    auto reserved = store.reserve_space_with(free_floor, bytes, still_wanted);
    const auto folder = store.root;
    lock.unlock();
    if (reserved || !routed_) return reserved;
    runtime_cache::write_failed(folder);
    lock.lock();
    route(store);
    return store.reserve_space_with(free_floor, bytes, still_wanted);
}

void MltFrameDisk::keep_durable(const MltFrameCacheKey& key) const {
    std::lock_guard lock(shared_->mutex);
    shared_->store.durable.insert(shared_->store.path_for(key).string());
}

void MltFrameDisk::lock_diag(std::string_view operation, Clock::time_point started, Clock::duration waited) {
    const auto held = Clock::now() - started;
    if (held < std::chrono::milliseconds(2) || !preview::scrub_diag_enabled()) return;
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    preview::scrub_diag_line(fmt::format("disk_lock op={} thread={} wait_ms={:.1f} hold_ms={:.1f}", operation,
                                         thread.str(), to_ms(waited), to_ms(held - waited)));
}

fs::path MltFrameDisk::current_root() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->store.root;
}

}  // namespace tavik::mlt_engine::frame_cache
