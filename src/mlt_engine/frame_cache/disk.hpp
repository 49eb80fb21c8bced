#pragma once
// The disk tier's bookkeeping over one folder of frame files: claims the
// folder, accounts each frame file with its size and a least-recently-used
// stamp, keeps the folder within a byte quota, writes frames atomically and
// loads them with every check. Several processes may share the folder, so
// every change and every locked read holds an exclusive flock on the lock
// file, and a shared flock on the liveness file marks the folder in use for
// the store's lifetime (other versions' pruning leaves it alone).
//
// Used only under the disk handle's mutex; `prune_other_versions` is free.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "mlt_engine/frame_cache/format.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/frame_cache/io_error.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::mlt_engine::frame_cache::disk {

// Stamps seeded from nanosecond modification times never wrap.
__extension__ typedef unsigned __int128 Tick;
using BgraFrame = format::BgraFrame;

inline constexpr std::string_view kLockFileName = ".tavik-mlt-frame-cache.lock";
inline constexpr std::string_view kLiveFileName = ".tavik-mlt-frame-cache.live";

struct DiskEntry {
    Tick last_used = 0;
    std::uint64_t bytes = 0;
};

class DiskStore {
public:
    // Claims the folder, takes the liveness lock, then scans (checking every
    // header) and trims to the quota under the exclusive lock. A folder that
    // is not the cache's own, or cannot be locked, gives a disabled store.
    static DiskStore create(std::filesystem::path root, std::uint64_t quota);

    DiskStore(DiskStore&&) noexcept = default;
    DiskStore& operator=(DiskStore&&) noexcept = default;

    std::filesystem::path path_for(const MltFrameCacheKey& key) const;
    // Waits for the exclusive lock; closing the answer releases it.
    static std::expected<utils::UniqueFd, FrameIoError> lock_exclusive(const std::filesystem::path& root);

    void scan(bool validate);
    void evict();
    std::expected<void, FrameIoError> store(const MltFrameCacheKey& key, const BgraFrame& frame);
    std::expected<std::optional<BgraFrame>, FrameIoError> load(const MltFrameCacheKey& key);
    void remove(const MltFrameCacheKey& key);
    std::expected<void, FrameIoError> remove_path(const std::filesystem::path& path);
    void touch(const std::filesystem::path& path, std::uint64_t bytes);
    void note_independent_read(const MltFrameCacheKey& key);
    bool contains_all(std::span<const MltFrameCacheKey> keys) const;
    // Frees volume space, oldest frames first, until `free_floor + bytes`
    // are available; false as soon as `still_wanted` turns false.
    std::expected<bool, FrameIoError> reserve_space_with(std::uint64_t free_floor, std::uint64_t bytes,
                                                         const std::function<bool()>& still_wanted);

    // Drops a path from the accounting (and from `validated`).
    void forget(const std::string& path);

    Tick tick = 0;
    std::unordered_map<std::string, DiskEntry> entries;
    std::unordered_set<std::string> validated;
    std::unordered_set<std::string> written;
    std::unordered_set<std::string> durable;
    std::uint64_t total_bytes = 0;
    std::uint64_t quota = 0;
    std::uint64_t seen_sweep_generation = 0;
    std::uint64_t seen_location_generation = 0;
    std::filesystem::path root;
    utils::UniqueFd live_lock;
    bool enabled = false;

private:
    DiskStore() = default;
    void advance_tick();
};

// Deletes the frame folders that other versions of the application left
// beside this version's folder, only in folders the cache owns and no running
// process holds live, and only the cache's own file names. Answers how many
// files went.
std::size_t prune_other_versions(const std::filesystem::path& frame_root);

}  // namespace tavik::mlt_engine::frame_cache::disk
