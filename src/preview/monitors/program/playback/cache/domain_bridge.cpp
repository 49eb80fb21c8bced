#include "preview/monitors/program/playback/cache/domain_bridge.hpp"

#include <cstdio>

#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/prefetch/disk_prefetch.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "platform/app_handle.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

// The domain's memory-tier operations arrive with the domain's own change;
// until then a lookup misses, nothing is removed and nothing is promoted,
// which leaves playback rendering every frame itself.
namespace {
template <typename Domain>
PlaybackLookup lookup_in(Domain& domain, std::uint64_t epoch, std::uint64_t revision,
                         const mlt_engine::MltFrameCacheKey& key, std::chrono::steady_clock::duration limit) {
    if constexpr (requires { domain.lookup_mlt_frame_memory_within(epoch, revision, key, limit); }) {
        auto found = domain.lookup_mlt_frame_memory_within(epoch, revision, key, limit);
        using Kind = typename decltype(found)::Kind;
        if (found.kind == Kind::Hit) return PlaybackLookup{PlaybackLookup::Kind::Hit, found.frame};
        if (found.kind == Kind::Busy) return PlaybackLookup{PlaybackLookup::Kind::Busy, nullptr};
    }
    return PlaybackLookup{PlaybackLookup::Kind::Miss, nullptr};
}

template <typename Domain>
void remove_from(Domain& domain, const mlt_engine::MltFrameCacheKey& key) {
    if constexpr (requires { domain.try_remove_mlt_frame_memory(key); }) domain.try_remove_mlt_frame_memory(key);
}

template <typename Domain>
bool contains_in(Domain& domain, std::uint64_t epoch, std::uint64_t revision, const mlt_engine::MltFrameCacheKey& key) {
    if constexpr (requires { domain.try_contains_mlt_frame_memory(epoch, revision, key); }) {
        return domain.try_contains_mlt_frame_memory(epoch, revision, key);
    }
    return false;
}

template <typename Domain>
std::shared_ptr<std::atomic<std::uint32_t>> inflight_of(Domain& domain) {
    if constexpr (requires { domain.disk_prefetch_inflight(); }) return domain.disk_prefetch_inflight();
    return nullptr;  // no permit: nothing is scheduled
}

template <typename Domain>
bool promote_in(Domain& domain, std::uint64_t epoch, std::uint64_t revision, const mlt_engine::MltFrameCacheKey& key,
                const std::shared_ptr<std::atomic<bool>>& cancel, platform::AppHandle& app, std::uint64_t token) {
    return domain.promote_mlt_frame_from_disk_if_epoch(epoch, revision, key, cancel, latest_start_check(app, token));
}
}  // namespace

PlaybackLookup lookup_frame_memory_within(state::app::AppState& state, std::uint64_t epoch, std::uint64_t revision,
                                          const mlt_engine::MltFrameCacheKey& key,
                                          std::chrono::steady_clock::duration limit) {
    return lookup_in(state.cache, epoch, revision, key, limit);
}

void try_remove_frame_memory(state::app::AppState& state, const mlt_engine::MltFrameCacheKey& key) {
    remove_from(state.cache, key);
}

namespace prefetch {

namespace {
// Every question goes to the window in front at the time it is asked.
class ForegroundPromoter final : public DiskPromoter {
public:
    explicit ForegroundPromoter(platform::AppHandle& app) : app_(&app) {}

    bool in_memory(const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch, std::uint64_t revision) override {
        auto state = foreground_app_state(*app_);
        return state && contains_in(state->cache, epoch, revision, key);
    }
    std::shared_ptr<std::atomic<std::uint32_t>> inflight_counter() override {
        auto state = foreground_app_state(*app_);
        return state ? inflight_of(state->cache) : nullptr;
    }
    bool promote(const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch, std::uint64_t revision,
                 const std::shared_ptr<std::atomic<bool>>& cancel, std::uint64_t start_token) override {
        const auto began = std::chrono::steady_clock::now();
        auto state = foreground_app_state(*app_);
        const bool loaded =
            state && promote_in(state->cache, epoch, revision, key, cancel, *app_, start_token);
        if (preview::scrub_diag_enabled()) {
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
            char line[96];
            std::snprintf(line, sizeof line, "disk_promote found=%s ms=%.1f", loaded ? "true" : "false", ms);
            preview::scrub_diag::write_diagnostic(line);
        }
        return loaded;
    }

private:
    platform::AppHandle* app_;
};
}  // namespace

std::shared_ptr<DiskPromoter> foreground_disk_promoter(platform::AppHandle& app) {
    return std::make_shared<ForegroundPromoter>(app);
}

bool DiskPrefetch::schedule(platform::AppHandle& app, const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch,
                            std::uint64_t revision, std::uint64_t start_token) {
    return schedule(foreground_disk_promoter(app), key, epoch, revision, start_token);
}

}  // namespace prefetch

}  // namespace tavik::commands::metal_preview::program::playback::cache
