#pragma once
// The handle through which the rest of the system reaches the disk tier:
// the store behind a mutex, optionally following the runtime cache's
// location, sweeps and budget (routing), one retry after moving away from a
// failing folder, a read path that opens frame files without waiting for any
// lock, and guarded operations whose guard is evaluated with the store
// locked, so nothing is written for a stale request.
//
// Cheap to copy: callers copy it out of the memory tier's lock and do the
// disk work on the copy.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "mlt_engine/frame_cache/disk.hpp"

namespace tavik::mlt_engine::frame_cache {

enum class DiskPresence { Yes, No, Unknown };

class MltFrameDisk {
public:
    using Guard = std::function<bool()>;
    using BgraFrame = disk::BgraFrame;

    static MltFrameDisk create(std::filesystem::path root, std::uint64_t quota);

    // Follow the runtime cache from the next operation on. Set once by the
    // application's own cache.
    void set_routed(bool routed) { routed_ = routed; }
    bool routed() const { return routed_; }

    // Reports the store's folder to the runtime cache as failing.
    void fail_over() const;
    // (file count, bytes)
    std::pair<std::uint64_t, std::uint64_t> status() const;
    bool contains_all(std::span<const MltFrameCacheKey> keys) const;
    // Never waits: unknown while another thread holds the store or the
    // runtime cache moved or swept since the store last looked.
    DiskPresence try_contains_all(std::span<const MltFrameCacheKey> keys) const;
    bool confirm_validated(const MltFrameCacheKey& key) const;
    std::expected<void, FrameIoError> clear() const;
    std::expected<std::size_t, FrameIoError> remove_session_frames() const;
    // True when stored, false when the guard stopped it.
    std::expected<bool, FrameIoError> store_if(const MltFrameCacheKey& key, const BgraFrame& frame,
                                               const Guard& guard) const;
    std::expected<std::optional<BgraFrame>, FrameIoError> load_independent_if(const MltFrameCacheKey& key,
                                                                               const Guard& guard) const;
    std::expected<bool, FrameIoError> reserve_space_if(std::uint64_t free_floor, std::uint64_t bytes,
                                                       const Guard& still_wanted) const;

    // Marks a frame file that durable warming wants kept when session
    // frames are removed.
    void keep_durable(const MltFrameCacheKey& key) const;

    static void lock_diag(std::string_view operation, std::chrono::steady_clock::time_point started,
                          std::chrono::steady_clock::duration waited);

    // Whether the handle claims its folder or follows the runtime cache's
    // own: without either nothing is ever written to disk.
    bool owns_store() const { return routed_ || root_ != nullptr; }

    // The store's folder as it is now (tests and the status reader).
    std::filesystem::path current_root() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const std::filesystem::path> root_;
    bool routed_ = false;

    void route(disk::DiskStore& store) const;
};

}  // namespace tavik::mlt_engine::frame_cache
