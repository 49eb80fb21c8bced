#include "preview/monitors/program/playback/worker/app_host.hpp"

#include <nlohmann/json.hpp>

#include "preview/monitors/compare/compare_scrub.hpp"
#include "preview/monitors/program/mlt_audio.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "preview/monitors/program/playback/hw_lane.hpp"
#include "preview/monitors/program/playback/worker/playback_thread.hpp"
#include "preview/monitors/program/playback/worker/session_audio.hpp"
#include "preview/monitors/program/render_playback_frame.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "mlt_engine/program_priority.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/gates.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

namespace {

using cache::PlaybackFrameCache;
using cache::PlaybackFrameCacheSlot;

TavikError playback_error(std::string text) { return error_kind::PlaybackError{std::move(text)}; }

class AppTickCache final : public TickCache {
public:
    AppTickCache(platform::AppHandle& app, std::unique_ptr<PlaybackFrameCache> cache)
        : app_(app), cache_(std::move(cache)) {}

    std::optional<std::uint64_t> start_token() const override {
        const auto token = cache_->start_token();
        return token == 0 ? std::nullopt : std::optional(token);
    }
    const std::string& sequence_id() const override { return cache_->sequence_id(); }
    bool is_current(std::string_view sequence_id, std::uint64_t revision) const override {
        return cache_->is_current(app_, sequence_id, revision);
    }
    bool follow_unchanged_edit(std::uint64_t revision) override {
        return cache_->follow_unchanged_edit(app_, revision);
    }
    mlt_engine::MltFrameGrid grid() const override { return cache_->frame_grid(); }
    void set_held_clock_frame(std::optional<std::uint32_t> frame) override {
        const auto& held = cache_->render_prefetch().shared().held_clock_frame;
        if (held) held->store(frame.value_or(cache::prefetch::kNoFrame), std::memory_order_release);
    }
    std::shared_ptr<void> render_progress() override {
        return std::make_shared<cache::prefetch::DecoderProgress>(
            cache_->render_prefetch().progress(cache_->sequence_uuid()));
    }
    void adopt_progress(std::shared_ptr<void> progress) override {
        if (!progress) return;
        cache_->render_prefetch().adopt_progress(cache_->sequence_uuid(),
                                                 *std::static_pointer_cast<cache::prefetch::DecoderProgress>(progress));
    }

    PlaybackFrameCache& cache() { return *cache_; }

private:
    platform::AppHandle& app_;
    std::unique_ptr<PlaybackFrameCache> cache_;
};

class AppPlaybackHost final : public PlaybackHost {
public:
    AppPlaybackHost(platform::AppHandle& app, preview::MetalPreviewState& preview) : app_(app), preview_(preview) {}

    std::optional<std::uint64_t> published_start_token() override {
        const auto token = slot().published_token();
        return token == 0 ? std::nullopt : std::optional(token);
    }
    std::unique_ptr<TickCache> take_slot_cache(std::uint64_t token, std::string_view sequence_id,
                                               std::uint64_t revision) override {
        auto taken = slot().take_if([&](const PlaybackFrameCache& cache) {
            return cache.start_token() == token && cache.is_current(app_, sequence_id, revision);
        });
        if (!taken) return nullptr;
        return std::make_unique<AppTickCache>(app_, std::move(taken));
    }
    Result<std::unique_ptr<TickCache>> prepare_cache(const PrepareCacheArgs& args) override {
        cache::PrepareFlags flags;
        flags.preview_divisor = args.preview_divisor;
        flags.require_program_graph = args.require_program_graph;
        auto prepared = PlaybackFrameCache::prepare_inner(app_, args.sequence_id, args.revision, args.start_token,
                                                          args.effects, args.pregrade, flags);
        if (!prepared) return std::unexpected(prepared.error());
        return std::unique_ptr<TickCache>(std::make_unique<AppTickCache>(app_, std::move(*prepared)));
    }
    std::optional<bool> try_map_latest_start(std::uint64_t token, const std::function<bool()>& work) override {
        return slot().try_map_latest_start(token, work);
    }
    std::uint64_t current_revision() override {
        auto session = state::try_foreground_session(app_.managed());
        return session ? session->state().cache.sequence_version() : 0;
    }
    Result<PlaybackFrameOutcome> render_playback_frame(TickCache& cache, const PlaybackFrameArgs& args) override {
        // The loop holds the hardware decode lane across this call.
        auto& frames = static_cast<AppTickCache&>(cache).cache();
        return program::render_playback_frame(app_, preview_, frames, frames.sequence_id(), args);
    }
    // The tick has no asynchronous context: it waits here while the compare
    // scrub runs on the shared run time. `try_only` turns a busy project or
    // proxy-mode lock into an unpainted frame instead of a stalled tick; the
    // scrub itself publishes what it painted.
    Result<void> run_compare_scrub(std::string_view sequence_id, double position, float split) override {
        auto comparing = compare::run_mlt_compare_scrub(&app_, preview_.shared_from_this(), std::string(sequence_id),
                                                        position, split, true);
        Result<bool> compared = runtime::block_on(std::move(comparing));
        if (!compared) return std::unexpected(std::move(compared.error()));
        return {};
    }
    void clear_presented_program_frame() override { mlt_frame::presented::clear_presented_program_frame(); }
    // Held across the tick's render, so the scrub follower never decodes
    // while a playback frame renders.
    std::shared_ptr<void> lock_hw_lane() override {
        return std::make_shared<hw_lane::LaneCell::Held>(hw_lane::LANE.lock());
    }
    Result<AudioPoll> program_audio_status_within(const AudioTarget& target, Nanos budget) override {
        auto session = audio_session();
        if (!session) return std::unexpected(session.error());
        return session_audio_status_within(**session, target, budget);
    }
    Result<bool> pause_program_audio(const AudioTarget& target) override {
        auto session = audio_session();
        if (!session) return std::unexpected(session.error());
        return session_pause_audio(**session, target);
    }
    Result<bool> resume_program_audio(const AudioTarget& target, std::uint32_t frame) override {
        auto session = audio_session();
        if (!session) return std::unexpected(session.error());
        return session_resume_audio(**session, target, frame);
    }
    Result<bool> stop_program_audio(const AudioTarget& target, std::uint64_t start_token) override {
        auto session = audio_session();
        if (!session) return std::unexpected(session.error());
        return session_stop_audio(**session, target, start_token);
    }
    Result<void> report_program_audio_stall(const TimelinePlaybackAnchor& anchor, std::uint64_t revision,
                                            std::uint32_t frame) override {
        return mlt_audio::report_program_audio_stall(app_, anchor, revision, frame);
    }
    Result<void> emit(std::string_view event, const nlohmann::json& payload) override {
        app_.emit_all(event, payload);
        return {};
    }
    std::shared_ptr<void> begin_run() override {
        struct RunHold {
            mlt::ForegroundRenderHold foreground;
            RunHold() { program_priority::PROGRAM_PLAYBACK_LOOP_ACTIVE.store(true, std::memory_order_release); }
            ~RunHold() { program_priority::PROGRAM_PLAYBACK_LOOP_ACTIVE.store(false, std::memory_order_release); }
        };
        return std::make_shared<RunHold>();
    }

private:
    PlaybackFrameCacheSlot& slot() {
        // Registered at start-up, before any start can wake this thread.
        if (!slot_) slot_ = app_.managed().get<PlaybackFrameCacheSlot>();
        return *slot_;
    }
    Result<std::shared_ptr<mlt_engine::session::MltSessionManager>> audio_session() {
        auto session = app_.managed().get<mlt_engine::session::MltSessionManager>();
        if (!session) return std::unexpected(playback_error("MLT program graph session is not running"));
        return session;
    }

    platform::AppHandle& app_;
    preview::MetalPreviewState& preview_;
    std::shared_ptr<PlaybackFrameCacheSlot> slot_;
};

}  // namespace

std::unique_ptr<PlaybackHost> make_app_playback_host(platform::AppHandle& app, preview::MetalPreviewState& preview) {
    return std::make_unique<AppPlaybackHost>(app, preview);
}

std::expected<void, std::string> ensure_timeline_playback_thread(platform::AppHandle& app,
                                                                 std::shared_ptr<preview::MetalPreviewState> preview) {
    if (preview->playback_thread_started.exchange(true, std::memory_order_acq_rel)) return {};
    struct Owned {
        std::shared_ptr<preview::MetalPreviewState> preview;
        std::unique_ptr<PlaybackHost> host;
    };
    auto owned = std::make_shared<Owned>(Owned{preview, make_app_playback_host(app, *preview)});
    auto context = std::make_shared<PlaybackLoopContext>(PlaybackLoopContext{
        preview->playback_anchor(), preview->scheduler(), preview->telemetry(), preview->layout_pressure_until_ms,
        system_playback_clock(), *owned->host});
    auto started = spawn_timeline_playback_thread(std::move(context), owned);
    if (!started) preview->playback_thread_started.store(false, std::memory_order_release);
    return started;
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
