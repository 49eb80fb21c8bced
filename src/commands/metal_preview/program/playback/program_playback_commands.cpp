#include "commands/metal_preview/program/playback/program_playback_commands.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include <spdlog/spdlog.h>

#include "preview/monitors/program/playback/blocking_worker.hpp"
#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "preview/monitors/program/playback/cache/inputs.hpp"
#include "preview/monitors/program/playback/cache/slot.hpp"
#include "preview/monitors/program/playback/cache/startup_window.hpp"
#include "preview/monitors/program/playback/commands_json.hpp"
#include "preview/monitors/program/playback/mlt_start/program_audio.hpp"
#include "preview/monitors/program/playback/ops.hpp"
#include "preview/monitors/program/playback/start/program_graph.hpp"
#include "preview/monitors/program/playback/start/run.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"
#include "types/export/settings.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback {

namespace {

using cache::PlaybackFrameCacheSlot;
using cache::StartToken;

TavikError playback_error(std::string text) { return error_kind::PlaybackError{std::move(text)}; }

Result<std::shared_ptr<PlaybackFrameCacheSlot>> slot_of(platform::AppHandle* app) {
    auto slot = app ? app->managed().get<PlaybackFrameCacheSlot>() : nullptr;
    if (!slot) return std::unexpected(playback_error("program playback slot is not registered"));
    return slot;
}

std::uint64_t current_playback_epoch(preview::MetalPreviewState& preview) {
    return preview.scheduler().mode_epoch.load(std::memory_order_acquire);
}

std::uint64_t wall_clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// What prepare needs to know of the sequence for its audio preroll.
struct AudioFacts {
    bool proxy = false;
    bool audible = false;
};

}  // namespace

std::uint8_t preview_divisor_for(std::optional<double> scale) {
    if (!scale || !std::isfinite(*scale) || *scale <= 0 || *scale >= 1) return 1;
    const double divisor = std::round(1.0 / *scale);  // halves away from zero
    return static_cast<std::uint8_t>(std::clamp(divisor, 1.0, 8.0));
}

EffectsAndSplit effects_and_split(bool effects_enabled, std::optional<float> compare_split, bool suppress_split) {
    if (compare_split && !suppress_split && std::isfinite(*compare_split) && effects_enabled) {
        const float split = std::clamp(*compare_split, 0.0F, 1.0F);
        EffectsAndSplit out{split < 1, std::nullopt};
        if (split > 0 && split < 1) out.compare_split = split;
        return out;
    }
    return EffectsAndSplit{effects_enabled, std::nullopt};
}

runtime::Task<Result<std::string>> prepare_program_playback(
    platform::AppHandle* app, std::shared_ptr<preview::MetalPreviewState> /*preview*/, std::string sequence_id,
    double start_secs, double rate, bool preview_effects_enabled, std::optional<float> compare_split,
    std::optional<std::uint64_t> request_generation, std::optional<bool> pregrade_flag,
    std::optional<double> preview_scale) {
    if (auto checked = start::check_playback_rate(rate); !checked) co_return std::unexpected(checked.error());
    const std::uint8_t divisor = preview_divisor_for(preview_scale);
    if (!std::isfinite(start_secs) || start_secs < 0) {
        co_return std::unexpected(playback_error("program playback preroll must be non-negative, got " +
                                                 types::export_::plain_number_text(start_secs)));
    }
    const bool pregrade = pregrade_flag.value_or(false);
    const EffectsAndSplit variant = effects_and_split(preview_effects_enabled, compare_split, pregrade);
    auto slot = slot_of(app);
    if (!slot) co_return std::unexpected(slot.error());
    PlaybackFrameCacheSlot& target = **slot;
    auto issuing = target.issue_start_token_for_generation(request_generation);
    const std::optional<StartToken> token = co_await std::move(issuing);
    if (!token) co_return std::unexpected(playback_error("program playback preroll was superseded by a newer request"));

    const bool effects = variant.effects;
    auto compile = [app, sequence_id, effects] { return start::ensure_start_program_graph(*app, sequence_id, effects); };
    auto compiling = on_blocking_pool(std::move(compile), "MLT program graph worker join failed: ");
    const Result<std::uint64_t> revision = co_await std::move(compiling);
    if (!revision) co_return std::unexpected(revision.error());

    // The video preroll: its cache stays in the slot for the start.
    target.begin_preroll(*token, start_secs);
    const std::uint64_t rev = *revision;
    const StartToken mine = *token;
    auto video = [app, slot = *slot, sequence_id, rev, mine, effects, pregrade, divisor, start_secs,
                  rate]() -> Result<void> {
        cache::PrepareFlags flags;
        flags.preview_divisor = divisor;
        auto built = cache::PlaybackFrameCache::prepare_inner(*app, sequence_id, rev, mine, effects, pregrade, flags);
        if (!built) return std::unexpected(built.error());
        auto warmed = cache::warm_startup_window(**built, *app, 0, start_secs, rate);
        if (!warmed) return std::unexpected(warmed.error());
        if (*warmed) (void)slot->install_if_latest(mine, std::move(*built));
        return {};
    };
    auto prerolling = on_blocking_pool(std::move(video), "MLT program video preroll worker join failed: ");
    const Result<void> prerolled = co_await std::move(prerolling);
    target.end_preroll(mine);
    if (!prerolled) co_return std::unexpected(prerolled.error());

    const std::optional<utils::Uuid> uuid = utils::Uuid::parse(sequence_id);
    if (!uuid) co_return std::unexpected(playback_error("invalid sequence_id: not a UUID: " + sequence_id));
    auto facts_of = [app, id = *uuid]() -> Result<AudioFacts> {
        auto inputs = cache::load_playback_inputs(*app, id);
        if (!inputs) return AudioFacts{};
        return AudioFacts{inputs->proxy_mode, cache::sequence_has_audible_audio(inputs->sequence, inputs->media_items)};
    };
    auto asking = on_blocking_pool(std::move(facts_of), "MLT program audio preroll worker join failed: ");
    const Result<AudioFacts> facts = co_await std::move(asking);
    if (!facts) co_return std::unexpected(facts.error());

    if (std::abs(rate - 1) <= std::numeric_limits<double>::epsilon() && facts->audible) {
        auto audio = mlt_start::app_program_audio(*app);
        const mlt_start::ProgramAudioGraph graph{sequence_id, rev, facts->proxy, effects};
        auto preroll = [audio, graph, start_secs] { return audio->preroll(graph, start_secs); };
        auto audio_prerolling = on_blocking_pool(std::move(preroll), "MLT program audio preroll worker join failed: ");
        const Result<bool> ready = co_await std::move(audio_prerolling);
        if (!ready) co_return std::unexpected(ready.error());
        co_return std::string("mlt");
    }
    co_return std::string("web_audio");
}

runtime::Task<Result<std::uint64_t>> start_program_playback(
    platform::AppHandle* app, std::shared_ptr<preview::MetalPreviewState> preview, std::string sequence_id,
    double start_secs, double rate, bool preview_effects_enabled, std::optional<float> compare_split,
    std::optional<std::uint64_t> expected_mode_epoch, std::optional<std::uint64_t> request_generation,
    std::optional<bool> pregrade, std::optional<double> preview_scale) {
    const bool pregraded = pregrade.value_or(false);
    const EffectsAndSplit variant = effects_and_split(preview_effects_enabled, compare_split, pregraded);
    start::StartRequest request;
    request.sequence_id = std::move(sequence_id);
    request.start_position = start_secs;
    request.rate = rate;
    request.effects = variant.effects;
    request.compare_split = variant.compare_split;
    request.expected_mode_epoch = expected_mode_epoch;
    request.request_generation = request_generation;
    request.pregrade = pregraded;
    request.preview_divisor = preview_divisor_for(preview_scale);
    if (app == nullptr) co_return std::unexpected(playback_error("program playback slot is not registered"));
    auto running = start::run(*app, std::move(preview), std::move(request));
    co_return co_await std::move(running);
}

runtime::Task<Result<ProgramPlaybackStatusReply>> get_program_playback_status(
    platform::AppHandle* app, std::shared_ptr<preview::MetalPreviewState> preview) {
    ProgramPlaybackStatusReply reply;
    const std::optional<preview::TimelinePlaybackAnchor> anchor = preview->playback_anchor().copy();
    preview::PreviewScheduler& scheduler = preview->scheduler();
    reply.native_active = anchor && anchor->mode_epoch == current_playback_epoch(*preview) &&
                          scheduler.current_mode().is_playback();
    reply.time_secs = anchor ? current_anchor_position(*anchor) : 0;
    if (app != nullptr) {
        if (auto state = cache::foreground_app_state(*app)) reply.current_revision = state->cache.sequence_version();
    }
    reply.telemetry = preview->telemetry().snapshot();
    co_return reply;
}

runtime::Task<Result<std::optional<double>>> stop_program_playback(platform::AppHandle* app,
                                                                   std::shared_ptr<preview::MetalPreviewState> preview,
                                                                   std::optional<std::uint64_t> expected_mode_epoch) {
    if (expected_mode_epoch && *expected_mode_epoch != current_playback_epoch(*preview)) {
        co_return std::optional<double>{};
    }
    auto slot = slot_of(app);
    if (!slot) co_return std::unexpected(slot.error());
    std::shared_ptr<PlaybackFrameCacheSlot> target = *slot;
    auto issuing = target->issue_start_token_for_generation(std::nullopt);
    const std::optional<StartToken> token = co_await std::move(issuing);
    if (!token) co_return std::optional<double>{};
    // A start still preparing or committing finishes first.
    auto locking = target->lock_start_if_latest(*token);
    std::optional<PlaybackFrameCacheSlot::StartGuard> start_lock = co_await std::move(locking);
    if (!start_lock) co_return std::optional<double>{};

    auto audio = mlt_start::app_program_audio(*app);
    const StartToken mine = *token;
    auto stop = [target, preview, audio, mine]() -> Result<std::optional<StoppedPlayback>> {
        return target->with_latest_start_blocking(mine, [&] { return take_and_stop_audio(*target, *preview, *audio); });
    };
    auto stopping = on_blocking_pool(std::move(stop), "");
    const Result<std::optional<StoppedPlayback>> stopped = co_await std::move(stopping);
    if (!stopped) {
        spdlog::warn("MLT audio stop worker join failed: {}",
                     stopped.error().as<error_kind::PlaybackError>() ? stopped.error().as<error_kind::PlaybackError>()->message
                                                                    : stopped.error().to_string());
        co_return std::optional<double>{};
    }
    if (!*stopped) co_return std::optional<double>{};
    const StoppedPlayback& done = **stopped;
    if (!done.audio) spdlog::warn("MLT audio stop failed: {}", done.audio.error().to_string());
    co_return done.position;
}

runtime::Task<Result<std::uint64_t>> update_program_playback_preview_settings(
    platform::AppHandle* app, std::shared_ptr<preview::MetalPreviewState> preview, bool preview_effects_enabled,
    std::optional<float> compare_split, std::uint64_t expected_mode_epoch, std::optional<bool> pregrade,
    std::optional<double> preview_scale) {
    if (expected_mode_epoch != current_playback_epoch(*preview)) co_return std::uint64_t{0};
    const std::optional<preview::TimelinePlaybackAnchor> anchor = preview->playback_anchor().copy();
    if (!anchor || anchor->mode_epoch != expected_mode_epoch) co_return std::uint64_t{0};
    const double position = current_anchor_position(*anchor);
    const EffectsAndSplit variant = effects_and_split(preview_effects_enabled, compare_split, false);
    preview->scheduler().invalidate_surface();
    start::StartRequest request;
    request.sequence_id = anchor->sequence_id;
    request.start_position = position;
    request.rate = anchor->rate;
    request.effects = variant.effects;
    request.compare_split = variant.compare_split;
    request.expected_mode_epoch = expected_mode_epoch;
    request.pregrade = pregrade.value_or(false);
    request.preview_divisor = preview_scale ? preview_divisor_for(preview_scale) : anchor->preview_divisor;
    if (app == nullptr) co_return std::unexpected(playback_error("program playback slot is not registered"));
    auto running = start::run(*app, std::move(preview), std::move(request));
    co_return co_await std::move(running);
}

void raise_layout_pressure(preview::MetalPreviewState& preview, std::uint64_t now_ms, std::uint64_t duration_ms) {
    const std::uint64_t deadline = duration_ms > std::numeric_limits<std::uint64_t>::max() - now_ms
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : now_ms + duration_ms;
    std::atomic<std::uint64_t>& until = preview.layout_pressure_until_ms;
    std::uint64_t current = until.load(std::memory_order_acquire);
    while (current < deadline && !until.compare_exchange_weak(current, deadline, std::memory_order_acq_rel)) {
    }
}

runtime::Task<void> pulse_program_playback_layout_pressure(std::shared_ptr<preview::MetalPreviewState> preview,
                                                           std::uint64_t duration_ms) {
    raise_layout_pressure(*preview, wall_clock_ms(), duration_ms);
    co_return;
}

runtime::Task<std::expected<void, std::string>> render_test_frame(std::shared_ptr<preview::MetalPreviewState> preview,
                                                                  double r, double g, double b) {
    auto fill = [preview, r, g, b]() -> std::expected<void, std::string> {
        try {
            auto painted = preview->render_solid_color_confirmed(r, g, b);
            if (!painted) return std::unexpected(painted.error().to_string());
            if (!*painted) return std::unexpected(std::string("the test frame was not confirmed on screen"));
            return {};
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
    };
    auto filling = runtime::spawn_blocking(std::move(fill));
    co_return co_await std::move(filling);
}

runtime::Task<Result<void>> invalidate_preview_decoders(platform::AppHandle* app) {
    if (app == nullptr) co_return Result<void>{};
    if (auto state = cache::foreground_app_state(*app)) {
        for (const state::app::SharedAvDecoder& decoder : state->playback.decoders) {
            if (decoder) decoder->lock()->invalidate();
        }
    }
    if (auto sources = app->managed().get<mlt_engine::session::MltSourceSessionManager>()) {
        if (auto invalidated = sources->invalidate(); !invalidated) {
            co_return std::unexpected(
                playback_error("invalidate MLT source graph failed: " + invalidated.error().message()));
        }
    }
    co_return Result<void>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using preview::MetalPreviewState;
    namespace arg = ipc::arg;
    if (auto bound = ipc::bind_command(
            dispatcher, "prepare_program_playback", &prepare_program_playback, arg::app("app"),
            arg::state<MetalPreviewState>("metalState"), arg::json<std::string>("sequenceId"),
            arg::json<double>("startSecs"), arg::json<double>("rate"), arg::json<bool>("previewEffectsEnabled"),
            arg::optional<float>("compareSplit"), arg::optional<std::uint64_t>("requestGeneration"),
            arg::optional<bool>("preGrade"), arg::optional<double>("previewScale"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(
            dispatcher, "start_program_playback", &start_program_playback, arg::app("app"),
            arg::state<MetalPreviewState>("metalState"), arg::json<std::string>("sequenceId"),
            arg::json<double>("startSecs"), arg::json<double>("rate"), arg::json<bool>("previewEffectsEnabled"),
            arg::optional<float>("compareSplit"), arg::optional<std::uint64_t>("expectedModeEpoch"),
            arg::optional<std::uint64_t>("requestGeneration"), arg::optional<bool>("preGrade"),
            arg::optional<double>("previewScale"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "get_program_playback_status", &get_program_playback_status,
                                       arg::app("app"), arg::state<MetalPreviewState>("metalState"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "stop_program_playback", &stop_program_playback, arg::app("app"),
                                       arg::state<MetalPreviewState>("metalState"),
                                       arg::optional<std::uint64_t>("expectedModeEpoch"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(
            dispatcher, "update_program_playback_preview_settings", &update_program_playback_preview_settings,
            arg::app("app"), arg::state<MetalPreviewState>("metalState"), arg::json<bool>("previewEffectsEnabled"),
            arg::optional<float>("compareSplit"), arg::json<std::uint64_t>("expectedModeEpoch"),
            arg::optional<bool>("preGrade"), arg::optional<double>("previewScale"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "pulse_program_playback_layout_pressure",
                                       &pulse_program_playback_layout_pressure,
                                       arg::state<MetalPreviewState>("metalState"),
                                       arg::json<std::uint64_t>("durationMs"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "render_test_frame", &render_test_frame,
                                       arg::state<MetalPreviewState>("metalState"), arg::json<double>("r"),
                                       arg::json<double>("g"), arg::json<double>("b"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "invalidate_preview_decoders", &invalidate_preview_decoders, arg::app("app"));
}

}  // namespace tavik::commands::metal_preview::program::playback
