#include "commands/metal_preview/program/playback/cache/domain_bridge.hpp"

#include <cstdio>

#include "commands/metal_preview/program/playback/cache/foreground.hpp"
#include "commands/metal_preview/program/playback/cache/frame_cache.hpp"
#include "commands/metal_preview/program/playback/cache/prefetch/disk_prefetch.hpp"
#include "platform/app_handle.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

PlaybackLookup lookup_frame_memory_within(state::app::AppState& state, std::uint64_t epoch, std::uint64_t revision,
                                          const mlt_engine::MltFrameCacheKey& key,
                                          std::chrono::steady_clock::duration limit) {
    state::app::MemoryLookup found = state.cache.lookup_mlt_frame_memory_within(epoch, revision, key, limit);
    switch (found.kind) {
        case state::app::MemoryLookup::Kind::Hit: return PlaybackLookup{PlaybackLookup::Kind::Hit, found.frame};
        case state::app::MemoryLookup::Kind::Busy: return PlaybackLookup{PlaybackLookup::Kind::Busy, nullptr};
        case state::app::MemoryLookup::Kind::Miss: break;
    }
    return PlaybackLookup{PlaybackLookup::Kind::Miss, nullptr};
}

void try_remove_frame_memory(state::app::AppState& state, const mlt_engine::MltFrameCacheKey& key) {
    state.cache.try_remove_mlt_frame_memory(key);
}

namespace prefetch {

namespace {
// Every question goes to the window in front at the time it is asked.
class ForegroundPromoter final : public DiskPromoter {
public:
    explicit ForegroundPromoter(platform::AppHandle& app) : app_(&app) {}

    bool in_memory(const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch, std::uint64_t revision) override {
        auto state = foreground_app_state(*app_);
        return state && state->cache.try_contains_mlt_frame_memory(epoch, revision, key);
    }
    std::shared_ptr<std::atomic<std::uint32_t>> inflight_counter() override {
        auto state = foreground_app_state(*app_);
        return state ? state->cache.disk_prefetch_inflight() : nullptr;
    }
    bool promote(const mlt_engine::MltFrameCacheKey& key, std::uint64_t epoch, std::uint64_t revision,
                 const std::shared_ptr<std::atomic<bool>>& cancel, std::uint64_t start_token) override {
        const auto began = std::chrono::steady_clock::now();
        auto state = foreground_app_state(*app_);
        const bool loaded =
            state && state->cache.promote_mlt_frame_from_disk_if_epoch(epoch, revision, key, cancel, *app_, start_token);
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
