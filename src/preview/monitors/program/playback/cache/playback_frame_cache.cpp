#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "preview/monitors/program/playback/cache/cache_support.hpp"
#include "preview/monitors/program/playback/cache/domain_bridge.hpp"
#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/inputs.hpp"
#include "preview/monitors/program/playback/cache/prefetch/decoder_next.hpp"
#include "commands/warp_stabilizer.hpp"
#include "mlt_engine/session/session_error.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "preview/descriptor_builder.hpp"
#include "state/app/cache_namespace.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

namespace {

bool read_proxy_mode(state::app::AppState& state) {
    return runtime::block_on([](state::app::AppState* s) -> runtime::Task<bool> {
        auto held = co_await s->playback.proxy_mode.lock();
        co_return *held;
    }(&state));
}

TavikError stale_graph(std::uint64_t compiled, std::uint64_t current) {
    return playback_error("MLT playback graph became stale: compiled " + std::to_string(compiled) + ", current " +
                          std::to_string(current));
}

// Lets the stabiliser coordinator forget effects no longer in the project
// and answers its ready tables.
std::shared_ptr<const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry> reconcile_stabiliser(
    platform::AppHandle& app, const std::vector<types::Sequence>& sequences) {
    auto coordinator = app.managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>();
    if (!coordinator) return std::make_shared<mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry>();
    (void)commands::warp_stabilizer::reconcile_sequences(*coordinator, sequences);
    return std::make_shared<mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry>(
        coordinator->registry_snapshot());
}

}  // namespace

PlaybackFrameCache::PlaybackFrameCache(PlaybackFrameCacheFields fields) : fields_(std::move(fields)) {
    if (fields_.pregrade) fields_.variant.effects = false;
}

PlaybackFrameCache::~PlaybackFrameCache() = default;

std::expected<std::unique_ptr<PlaybackFrameCache>, TavikError> PlaybackFrameCache::prepare_inner(
    platform::AppHandle& app, std::string_view sequence_id, std::uint64_t revision, StartToken start_token,
    bool effects, bool pregrade, PrepareFlags flags) {
    const std::optional<utils::Uuid> uuid = utils::Uuid::parse(sequence_id);
    if (!uuid) return std::unexpected(playback_error("invalid sequence_id: " + std::string(sequence_id)));
    auto inputs = load_playback_inputs(app, *uuid);
    if (!inputs) return std::unexpected(inputs.error());
    std::shared_ptr<state::app::AppState> state = foreground_app_state(app);
    if (!state) return std::unexpected(playback_error("no project window is open"));
    if (const std::uint64_t current = state->cache.sequence_version(); current != revision) {
        return std::unexpected(stale_graph(revision, current));
    }
    if (flags.require_program_graph) {
        auto program = app.managed().get<mlt_engine::session::MltSessionManager>();
        if (!program) return std::unexpected(playback_error("MLT playback graph status failed: no program session"));
        auto status = program->status(*uuid);
        if (!status) {
            return std::unexpected(playback_error("MLT playback graph status failed: " + status.error().message()));
        }
        if (!*status || (*status)->revision != revision) {
            return std::unexpected(playback_error("MLT playback graph " + uuid->to_string() + "@" +
                                                  std::to_string(revision) + " is unavailable"));
        }
    }
    auto stabiliser = reconcile_stabiliser(app, inputs->sequences);
    auto graph = playback_graph_sequences(inputs->sequence, inputs->sequences, pregrade);
    if (!graph) return std::unexpected(graph.error());
    const GraphVariant variant{inputs->proxy_mode, effects && !pregrade, flags.preview_divisor};
    auto compiled = prepare_playback_prefetch_graph(app, graph->sequence, graph->sequences, inputs->media_items,
                                                    revision, variant, stabiliser);
    if (!compiled) return std::unexpected(compiled.error());
    // Nested sequences' layers are described by the same builder as the frames.
    auto identity = mlt_engine::MltRenderIdentityContext::create(graph->sequences, inputs->media_items,
                                                                 variant.proxy, variant.effects,
                                                                 preview::descriptor::descriptor_builder());
    if (!identity) {
        return std::unexpected(playback_error("MLT playback cache identity failed: " + identity.error().message));
    }
    auto grid = mlt_engine::MltFrameGrid::from_sequence(graph->sequence);
    if (!grid) return std::unexpected(playback_error("MLT playback frame grid failed: " + grid.error().to_string()));
    const OutputSize size = playback_output_size(graph->sequence.width, graph->sequence.height, flags.preview_divisor);
    const std::uint64_t epoch = state->cache.generation();
    const mlt_engine::CacheNamespace probe_context = state::app::cache_namespace_of(state->cache);

    prefetch::RenderPrefetchShared shared;
    prefetch::LookaheadSender lookahead;
    const std::shared_ptr<RenderAheadSpawner> spawner = app.managed().get<RenderAheadSpawner>();
    if (spawner && spawner->spawn) {
        LookaheadPlanner planner{graph->sequence,
                                 &*identity,
                                 shared,
                                 flags.require_program_graph
                                     ? std::nullopt
                                     : std::optional<std::chrono::steady_clock::time_point>(
                                           std::chrono::steady_clock::now()),
                                 *uuid,
                                 revision,
                                 start_token,
                                 epoch,
                                 probe_context,
                                 size,
                                 *grid,
                                 variant};
        auto sender = spawner->spawn(planner);
        if (!sender) return std::unexpected(sender.error());
        lookahead = std::move(*sender);
    }
    PlaybackFrameCacheFields fields{std::string(sequence_id),
                                  *uuid,
                                  std::move(graph->sequence),
                                  std::move(*identity),
                                  revision,
                                  start_token,
                                  epoch,
                                  probe_context,
                                  size,
                                  *grid,
                                  pregrade,
                                  variant,
                                  std::move(lookahead),
                                  preview::descriptor::descriptor_builder()};
    auto cache = std::make_unique<PlaybackFrameCache>(std::move(fields));
    cache->render_prefetch_ = prefetch::RenderPrefetch(std::move(shared));
    return cache;
}

bool PlaybackFrameCache::is_current_with(std::string_view sequence_id, std::uint64_t revision, StartToken published,
                                         std::uint64_t domain_generation) const {
    return sequence_id == fields_.sequence_id && revision == fields_.revision && published == fields_.start_token &&
           domain_generation == fields_.cache_epoch;
}

bool PlaybackFrameCache::is_current(platform::AppHandle& app, std::string_view sequence_id,
                                    std::uint64_t revision) const {
    if (sequence_id != fields_.sequence_id || revision != fields_.revision) return false;
    auto slot = app.managed().get<PlaybackFrameCacheSlot>();
    if (!slot || slot->published_token() != fields_.start_token) return false;
    std::shared_ptr<state::app::AppState> state = foreground_app_state(app);
    return state && state->cache.generation() == fields_.cache_epoch;
}

bool PlaybackFrameCache::is_reusable_with(std::string_view sequence_id, std::uint64_t revision, bool effects,
                                          bool pregrade, std::uint8_t preview_divisor, bool proxy_mode,
                                          std::uint64_t domain_generation) const {
    return sequence_id == fields_.sequence_id && revision == fields_.revision && preview_divisor == fields_.variant.preview_divisor &&
           proxy_mode == fields_.variant.proxy && pregrade == fields_.pregrade && (pregrade || effects == fields_.variant.effects) &&
           domain_generation == fields_.cache_epoch;
}

bool PlaybackFrameCache::is_reusable_for(platform::AppHandle& app, std::string_view sequence_id,
                                         std::uint64_t revision, bool effects, bool pregrade,
                                         std::uint8_t preview_divisor) const {
    std::shared_ptr<state::app::AppState> state = foreground_app_state(app);
    if (!state) return false;
    const bool proxy_mode = read_proxy_mode(*state);
    return is_reusable_with(sequence_id, revision, effects, pregrade, preview_divisor, proxy_mode,
                            state->cache.generation());
}

void PlaybackFrameCache::adopt_start(StartToken start_token) {
    fields_.start_token = start_token;
    disk_prefetch_ = prefetch::DiskPrefetch();
    prefetch::RenderPrefetchShared fresh;
    // The decoder's cost carries over; everything else starts afresh.
    fresh.last_step_cost_ns = render_prefetch_.shared().last_step_cost_ns;
    render_prefetch_ = prefetch::RenderPrefetch(std::move(fresh));
}

bool PlaybackFrameCache::apply_output_size(
    OutputSize size, const std::function<void(const mlt_engine::MltFrameCacheKey&)>& remove_from_memory) {
    if (size == fields_.output_size) return false;
    fields_.output_size = size;
    window_.clear_probes();
    disk_prefetch_ = prefetch::DiskPrefetch();
    render_prefetch_ = prefetch::RenderPrefetch(prefetch::RenderPrefetchShared());
    for (const mlt_engine::MltFrameCacheKey& key : presented_keys_) remove_from_memory(key);
    presented_keys_.clear();
    return true;
}

void PlaybackFrameCache::refresh_output_size(platform::AppHandle& app) {
    const OutputSize size = playback_output_size(fields_.sequence.width, fields_.sequence.height, fields_.variant.preview_divisor);
    std::shared_ptr<state::app::AppState> state = foreground_app_state(app);
    (void)apply_output_size(size, [&](const mlt_engine::MltFrameCacheKey& key) {
        if (state) try_remove_frame_memory(*state, key);
    });
}

bool PlaybackFrameCache::follow_unchanged_edit(platform::AppHandle& app, std::uint64_t revision) {
    auto attempt = [&]() -> std::expected<bool, TavikError> {
        const std::optional<utils::Uuid> uuid = utils::Uuid::parse(fields_.sequence_id);
        if (!uuid) return std::unexpected(playback_error("invalid sequence_id: " + fields_.sequence_id));
        auto inputs = load_playback_inputs(app, *uuid);
        if (!inputs) return std::unexpected(inputs.error());
        if (inputs->proxy_mode != fields_.variant.proxy) return false;
        std::shared_ptr<state::app::AppState> state = foreground_app_state(app);
        if (!state) return std::unexpected(playback_error("no project window is open"));
        if (const std::uint64_t current = state->cache.sequence_version(); current != revision) {
            return std::unexpected(stale_graph(revision, current));
        }
        auto stabiliser = reconcile_stabiliser(app, inputs->sequences);
        auto graph = playback_graph_sequences(inputs->sequence, inputs->sequences, fields_.pregrade);
        if (!graph) return std::unexpected(graph.error());
        auto compiled = prepare_playback_prefetch_graph(app, graph->sequence, graph->sequences, inputs->media_items,
                                                        revision, fields_.variant, stabiliser);
        if (!compiled) return std::unexpected(compiled.error());
        // The edit changed what the graph renders.
        if (fields_.revision < compiled->revision) return false;
        fields_.revision = revision;
        return true;
    };
    auto followed = attempt();
    if (!followed) {
        spdlog::debug("playback cache: edit not followed error={} revision={}", followed.error().to_string(), revision);
        return false;
    }
    return *followed;
}

PlaybackLookup PlaybackFrameCache::lookup(platform::AppHandle& app, const mlt_engine::MltFrameCacheKey& key) {
    std::shared_ptr<state::app::AppState> state = foreground_app_state(app);
    if (!state) return PlaybackLookup{};
    return lookup_frame_memory_within(*state, fields_.cache_epoch, fields_.revision, key, kLookupLimit);
}

void PlaybackFrameCache::record_presented_with(
    PlaybackFrameCacheSlot& slot, const mlt_engine::MltFrameCacheKey& key,
    const std::function<void(const mlt_engine::MltFrameCacheKey&)>& remove_from_memory) {
    if (!presented_keys_.empty() && presented_keys_.back() == key) return;
    (void)slot.try_map_latest_start(fields_.start_token, [&] {
        std::erase(presented_keys_, key);
        presented_keys_.push_back(key);
        while (presented_keys_.size() > kPresentedKeys) {
            const mlt_engine::MltFrameCacheKey oldest = presented_keys_.front();
            presented_keys_.pop_front();
            remove_from_memory(oldest);
        }
    });
}

void PlaybackFrameCache::record_presented(platform::AppHandle& app, const mlt_engine::MltFrameCacheKey& key) {
    auto slot = app.managed().get<PlaybackFrameCacheSlot>();
    if (!slot) return;
    std::shared_ptr<state::app::AppState> state = foreground_app_state(app);
    record_presented_with(*slot, key, [&](const mlt_engine::MltFrameCacheKey& oldest) {
        if (state) try_remove_frame_memory(*state, oldest);
    });
}

PlaybackProbe PlaybackFrameCache::probe() {
    return PlaybackProbe{fields_.probe_context, fields_.revision,        fields_.cache_epoch,   fields_.output_size, &fields_.sequence,
                         &fields_.identity,     &window_,         fields_.variant.effects, fields_.variant.proxy, &fields_.builder};
}

std::expected<ProbedFrame, TavikError> PlaybackFrameCache::probe_frame(std::uint32_t frame_index, double seconds,
                                                                       std::chrono::steady_clock::time_point now) {
    PlaybackProbe values = probe();
    return cache::probe_frame(values, frame_index, seconds, now);
}

bool PlaybackFrameCache::has_gpu_frame(const mlt_engine::MltFrameCacheKey& key, std::uint32_t frame_index) const {
    return render_prefetch_.shared().gpu_ready->has_frame(key, frame_index);
}

std::optional<GpuReadyFrame> PlaybackFrameCache::take_gpu_frame(const mlt_engine::MltFrameCacheKey& key,
                                                                std::uint32_t frame_index, bool forward,
                                                                std::optional<std::uint32_t> last_presented) {
    return render_prefetch_.shared().gpu_ready->take_frame(key, frame_index, forward, last_presented);
}

void PlaybackFrameCache::return_gpu_frame(GpuReadyFrame frame) {
    render_prefetch_.shared().gpu_ready->return_frame(std::move(frame));
}

void PlaybackFrameCache::prefetch_disk(const mlt_engine::MltFrameCacheKey& key, std::uint32_t frame, double seconds,
                                       double rate) {
    render_prefetch_.shared().requested_frame->store(frame, std::memory_order_release);
    if (!fields_.lookahead) return;
    prefetch::LookaheadRequest request{render_prefetch_.worker_state(), key, seconds, frame, rate, fields_.revision,
                                       fields_.start_token, fields_.output_size, !presented_keys_.empty()};
    fields_.lookahead(std::move(request));
}

bool PlaybackFrameCache::resumes_without_decoder_move(std::uint32_t frame) const {
    const std::set<std::uint32_t> queued = render_prefetch_.shared().gpu_ready->frame_indices();
    const prefetch::DecoderKey key =
        prefetch::decoder_key(fields_.sequence_uuid, fields_.revision, fields_.variant.proxy, fields_.variant.effects, fields_.variant.preview_divisor);
    return prefetch::decoder_resumes_at(frame, prefetch::decoder_next(key), queued);
}

std::expected<std::uint32_t, TavikError> PlaybackFrameCache::frame_at(double seconds) const {
    return playback_frame_at(fields_.frame_grid, seconds);
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
