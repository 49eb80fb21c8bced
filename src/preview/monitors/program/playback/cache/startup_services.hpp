#pragma once
// What startup warming needs of the application: the start slot, the
// foreground window's frame cache domain, the frame session's renders, the
// program monitor's present leases and the cache status. The application's
// form binds them to the managed state; tests give fakes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "preview/monitors/program/playback/cache/prefetch/frame_request.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "mlt_engine/frame_cache/memory_tier.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "preview/gpu_present_pool.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::playback::cache {

class PlaybackFrameCache;

// The foreground window's validity counters.
struct DomainCounters {
    std::uint64_t generation = 0;
    std::uint64_t sequence_version = 0;
};

class StartupServices {
public:
    using Key = mlt_engine::MltFrameCacheKey;
    using Frame = mlt_engine::frame_cache::SharedFrame;
    using SessionError = mlt_engine::session::MltSessionError;

    virtual ~StartupServices() = default;

    // Managed state registered at start-up.
    virtual PlaybackFrameCacheSlot& slot() = 0;
    virtual bool gpu_reserve_enabled() = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Raises the calling thread while the answer lives.
    virtual std::shared_ptr<void> raise_priority() = 0;

    // --- the foreground window's frame cache domain ---
    // None without a window.
    virtual std::optional<DomainCounters> domain_counters() = 0;
    virtual void protect_memory(const std::vector<Key>& keys) = 0;
    // True when the frame is in memory afterwards.
    virtual bool promote_from_disk(std::uint64_t epoch, std::uint64_t revision, const Key& key, StartToken token) = 0;
    // False also when the memory cache is busy.
    virtual bool try_contains_memory(std::uint64_t epoch, std::uint64_t revision, const Key& key) = 0;
    virtual bool try_store_memory(std::uint64_t epoch, std::uint64_t revision, const Key& key, Frame frame) = 0;
    virtual bool store_memory(std::uint64_t epoch, std::uint64_t revision, const Key& key, Frame frame) = 0;
    virtual void request_cache_status() = 0;
    // Hands the key to the cache's disk prefetcher.
    virtual void schedule_disk(PlaybackFrameCache& cache, const Key& key) = 0;

    // --- the frame session ---
    virtual std::expected<prefetch::ReadyFrame, SessionError> render(
        const prefetch::PlaybackFrameRequest& request, std::optional<preview::GpuPresentLease> lease) = 0;
    // Positions the cache's playback lane decoder to continue after the
    // resident frames [lowest, highest].
    virtual std::expected<void, SessionError> prime_decoder(PlaybackFrameCache& cache, std::uint32_t frame,
                                                            std::uint32_t lowest, std::uint32_t highest,
                                                            std::function<bool()> still_wanted) = 0;

    // --- the program monitor's present leases ---
    virtual preview::AcquireOutcome acquire_lease_with_slots(std::uint32_t width, std::uint32_t height,
                                                             std::size_t slots) = 0;
    virtual preview::AcquireUntilOutcome acquire_playback_lease_until(std::uint32_t width, std::uint32_t height,
                                                                      std::chrono::steady_clock::time_point deadline,
                                                                      const std::function<bool()>& is_current) = 0;
};

// The application's services; every question goes to the window in front
// when it is asked.
std::unique_ptr<StartupServices> app_startup_services(platform::AppHandle& app);

}  // namespace tavik::commands::metal_preview::program::playback::cache
