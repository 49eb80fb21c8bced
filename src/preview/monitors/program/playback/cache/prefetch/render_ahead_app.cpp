#include "preview/monitors/program/playback/cache/prefetch/render_ahead_app.hpp"

#include <span>
#include <variant>

#include "preview/monitors/program/playback/cache/descriptor_window.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/inputs.hpp"
#include "preview/monitors/program/playback/cache/prefetch/lookahead_worker.hpp"
#include "preview/monitors/program/playback/cache/prefetch/render_ahead.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/frame_cache/render_identity.hpp"
#include "platform/app_handle.hpp"
#include "preview/descriptor_builder.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {

namespace {

TavikError playback_error(std::string message) { return TavikError{error_kind::PlaybackError{std::move(message)}}; }

class AppRenderAheadHost final : public RenderAheadHost {
public:
    AppRenderAheadHost(platform::AppHandle& app, const LookaheadPlanner& planner)
        : app_(app),
          slot_(app.managed().get<PlaybackFrameCacheSlot>()),
          preview_(app.managed().get<preview::MetalPreviewState>()),
          sequence_(planner.sequence),
          probe_context_(planner.probe_context),
          cache_epoch_(planner.cache_epoch),
          variant_(planner.variant),
          builder_(preview::descriptor::descriptor_builder()) {
        if (planner.identity != nullptr) identity_.emplace(*planner.identity);
    }

    // Without a slot no start is ever the latest: nothing is done.
    StartToken latest_token() override { return slot_ ? slot_->latest_token() : 0; }
    StartToken published_token() override { return slot_ ? slot_->published_token() : 0; }
    bool try_with_latest_start(StartToken token, const std::function<void()>& f) override {
        return slot_ && slot_->try_map_latest_start(token, f).has_value();
    }
    bool with_latest_start_blocking(StartToken token, const std::function<void()>& f) override {
        return slot_ && slot_->with_latest_start_blocking(token, f).has_value();
    }

    std::expected<Key, TavikError> probe(std::uint64_t revision, OutputSize size, std::uint32_t frame,
                                         double seconds) override {
        if (!identity_) return std::unexpected(playback_error("MLT playback descriptor failed: no identity context"));
        PlaybackProbe values{probe_context_, revision,        cache_epoch_, size,      &sequence_,
                             &*identity_,    &window_,        variant_.effects, variant_.proxy, &builder_};
        auto probed = cache::probe_frame(values, frame, seconds);
        if (!probed) return std::unexpected(probed.error());
        return probed->key;
    }
    void clear_probes() override { window_.clear_probes(); }

    std::optional<Counters> domain_counters() override {
        auto state = foreground_app_state(app_);
        if (!state) return std::nullopt;
        return Counters{state->cache.generation(), state->cache.sequence_version()};
    }
    bool try_protect(const std::vector<Key>& keys) override {
        auto state = foreground_app_state(app_);
        return state && state->cache.try_protect_mlt_frame_memory(keys);
    }
    bool try_contains(std::uint64_t epoch, std::uint64_t revision, const Key& key) override {
        auto state = foreground_app_state(app_);
        return state && state->cache.try_contains_mlt_frame_memory(epoch, revision, key);
    }
    bool store(std::uint64_t epoch, std::uint64_t revision, const Key& key,
               mlt_engine::frame_cache::SharedFrame frame) override {
        auto state = foreground_app_state(app_);
        return state && state->cache.store_mlt_frame_memory_if_epoch(epoch, revision, key, std::move(frame));
    }
    std::function<bool(const Key&)> disk_snapshot() override {
        auto state = foreground_app_state(app_);
        if (!state || !state->cache.frame_cache()) return {};
        std::optional<mlt_engine::frame_cache::MltFrameDisk> disk;
        {
            auto cache = state->cache.frame_cache()->lock();
            disk.emplace(cache->disk());
        }
        return [disk = std::move(*disk)](const Key& key) { return disk.contains_all(std::span<const Key>(&key, 1)); };
    }
    std::shared_ptr<void> register_render(std::uint64_t revision, CancelFlag flag) override {
        auto state = foreground_app_state(app_);
        if (!state) return {};
        return std::make_shared<state::app::PlaybackRenderLease>(
            state->cache.render_cancellation().register_render(revision, std::move(flag)));
    }
    void schedule_disk(DiskPrefetch& disk, const Key& key, std::uint64_t epoch, std::uint64_t revision,
                       StartToken token) override {
        (void)disk.schedule(app_, key, epoch, revision, token);
    }

    std::optional<preview::GpuPresentLease> acquire_lease(std::uint32_t width, std::uint32_t height) override {
        if (!preview_) return std::nullopt;
        preview::AcquireOutcome outcome = preview_->acquire_gpu_present_lease_with_slots(width, height, kGpuLeaseSlots);
        auto* lease = std::get_if<preview::GpuPresentLease>(&outcome);
        if (lease == nullptr) return std::nullopt;
        return std::optional<preview::GpuPresentLease>(std::move(*lease));
    }
    std::expected<ReadyFrame, mlt_engine::session::MltSessionError> render(
        const PlaybackFrameRequest& request, std::optional<preview::GpuPresentLease> lease) override {
        return request.render(app_, std::move(lease));
    }
    std::optional<double> next_video_cut(double seconds) override {
        const std::vector<types::MediaItem> none;
        const std::vector<types::MediaItem>& media = identity_ ? identity_->media_items() : none;
        return next_video_cut_secs(sequence_.tracks, media, seconds);
    }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

private:
    platform::AppHandle& app_;
    std::shared_ptr<PlaybackFrameCacheSlot> slot_;
    std::shared_ptr<preview::MetalPreviewState> preview_;
    types::Sequence sequence_;
    std::optional<mlt_engine::MltRenderIdentityContext> identity_;
    DescriptorWindow window_;
    mlt_engine::CacheNamespace probe_context_{};
    std::uint64_t cache_epoch_ = 0;
    GraphVariant variant_;
    preview::descriptor::DescriptorBuilder builder_;
};

}  // namespace

std::unique_ptr<RenderAheadHost> make_app_render_ahead_host(platform::AppHandle& app, const LookaheadPlanner& planner) {
    return std::make_unique<AppRenderAheadHost>(app, planner);
}

namespace {
LookaheadSpawner make_lookahead_spawner(platform::AppHandle& app) {
    return [&app](const LookaheadPlanner& planner) -> std::expected<LookaheadSender, TavikError> {
        RenderAheadConfig config{planner.sequence_uuid, planner.revision,    planner.start_token,
                                 planner.cache_epoch,   planner.output_size, planner.frame_grid,
                                 planner.variant,       planner.startup};
        auto ahead = std::make_unique<RenderAheadPlanner>(std::move(config), planner.shared,
                                                          make_app_render_ahead_host(app, planner));
        auto worker = LookaheadWorker::start(std::move(ahead));
        if (!worker) return std::unexpected(std::move(worker.error()));
        return lookahead_sender(std::move(*worker));
    };
}

}  // namespace

void install_render_ahead(platform::AppHandle& app) {
    app.managed().manage(std::make_shared<RenderAheadSpawner>(RenderAheadSpawner{make_lookahead_spawner(app)}));
}

}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
