#include "preview/monitors/program/playback/cache/startup_services.hpp"

#include <cstdlib>

#include "commands/cache/segment_status.hpp"
#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/startup_window.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/render_qos.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

namespace {

namespace session = mlt_engine::session;

class AppStartupServices final : public StartupServices {
public:
    explicit AppStartupServices(platform::AppHandle& app) : app_(app) {}

    PlaybackFrameCacheSlot& slot() override {
        if (!slot_) slot_ = app_.managed().get<PlaybackFrameCacheSlot>();
        // Registered at start-up; its absence is a programming error.
        if (!slot_) std::abort();
        return *slot_;
    }
    bool gpu_reserve_enabled() override { return reserve_enabled(); }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::shared_ptr<void> raise_priority() override {
        return std::make_shared<mlt::RenderQosGuard>(mlt::RenderQosGuard::enter_foreground(true));
    }

    std::optional<DomainCounters> domain_counters() override {
        auto state = foreground_app_state(app_);
        if (!state) return std::nullopt;
        return DomainCounters{state->cache.generation(), state->cache.sequence_version()};
    }
    void protect_memory(const std::vector<Key>& keys) override {
        if (auto state = foreground_app_state(app_)) state->cache.protect_mlt_frame_memory(keys);
    }
    bool promote_from_disk(std::uint64_t epoch, std::uint64_t revision, const Key& key, StartToken token) override {
        auto state = foreground_app_state(app_);
        return state && state->cache.promote_mlt_frame_from_disk_if_epoch(epoch, revision, key, nullptr,
                                                                           latest_start_check(app_, token));
    }
    bool try_contains_memory(std::uint64_t epoch, std::uint64_t revision, const Key& key) override {
        auto state = foreground_app_state(app_);
        return state && state->cache.try_contains_mlt_frame_memory(epoch, revision, key);
    }
    bool try_store_memory(std::uint64_t epoch, std::uint64_t revision, const Key& key, Frame frame) override {
        auto state = foreground_app_state(app_);
        return state && state->cache.try_store_mlt_frame_memory_if_epoch(epoch, revision, key, std::move(frame));
    }
    bool store_memory(std::uint64_t epoch, std::uint64_t revision, const Key& key, Frame frame) override {
        auto state = foreground_app_state(app_);
        return state && state->cache.store_mlt_frame_memory_if_epoch(epoch, revision, key, std::move(frame));
    }
    void request_cache_status() override { commands::cache::status::request_cache_status(&app_); }
    void schedule_disk(PlaybackFrameCache& cache, const Key& key) override {
        (void)cache.disk_prefetch().schedule(app_, key, cache.cache_epoch(), cache.revision(), cache.start_token());
    }

    std::expected<prefetch::ReadyFrame, SessionError> render(const prefetch::PlaybackFrameRequest& request,
                                                             std::optional<preview::GpuPresentLease> lease) override {
        return request.render(app_, std::move(lease));
    }
    std::expected<void, SessionError> prime_decoder(PlaybackFrameCache& cache, std::uint32_t frame,
                                                    std::uint32_t lowest, std::uint32_t highest,
                                                    std::function<bool()> still_wanted) override {
        auto frames = app_.managed().get<session::MltFrameSessionManager>();
        if (!frames) return std::unexpected(SessionError::worker_stopped());
        const GraphVariant& v = cache.variant();
        const session::GraphOptions options =
            prefetch::playback_graph_options(prefetch::playback_variant_bytes(v.proxy, v.effects, v.preview_divisor));
        const session::FrameSize size{cache.output_size().width, cache.output_size().height};
        return frames->lane_session(options).prime_frame_with_options(cache.sequence_uuid(), cache.revision(), frame,
                                                                      lowest, highest, size, options,
                                                                      std::move(still_wanted));
    }

    preview::AcquireOutcome acquire_lease_with_slots(std::uint32_t width, std::uint32_t height,
                                                     std::size_t slots) override {
        auto preview = app_.managed().get<preview::MetalPreviewState>();
        if (!preview) return preview::LeaseUnavailable{};
        return preview->acquire_gpu_present_lease_with_slots(width, height, slots);
    }
    preview::AcquireUntilOutcome acquire_playback_lease_until(std::uint32_t width, std::uint32_t height,
                                                              std::chrono::steady_clock::time_point deadline,
                                                              const std::function<bool()>& is_current) override {
        auto preview = app_.managed().get<preview::MetalPreviewState>();
        if (!preview) return preview::LeaseUnavailable{};
        return preview->acquire_playback_gpu_present_lease_until(width, height, deadline, is_current);
    }

private:
    platform::AppHandle& app_;
    std::shared_ptr<PlaybackFrameCacheSlot> slot_;
};

}  // namespace

std::unique_ptr<StartupServices> app_startup_services(platform::AppHandle& app) {
    return std::make_unique<AppStartupServices>(app);
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
