#include "commands/scrub.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/render.hpp"
#include "preview/scrub/scrub_hot_ring.hpp"
#include "preview/scrub/scrub_pixels.hpp"
#include "preview/scrub/scrub_prefetch.hpp"
#include "preview/scrub/scrub_support.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/raw_lane.hpp"
#include "mlt_engine/keyframe_lookup.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/json/json.hpp"
#include "utils/exception_text.hpp"
#include "utils/log.hpp"

namespace tavik::commands::scrub {

namespace {

using Bytes = std::vector<std::uint8_t>;
using scrub_hot_ring::ScrubHotRing;

// A blocking step; a failure that escapes it becomes "{task} panicked: …".
template <typename R, typename F>
runtime::Task<Result<R>> on_blocking(std::string_view task, F work) {
    std::exception_ptr failure;
    std::optional<Result<R>> outcome;
    try {
        outcome.emplace(co_await runtime::spawn_blocking(std::move(work)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return std::unexpected(playback(fmt::format("{} panicked: {}", task, utils::exception_text(failure, "unknown failure"))));
    co_return std::move(*outcome);
}

std::string number(double value) { return fmt::format("{}", value); }

}  // namespace

runtime::Task<Result<HotRender>> render_hot_frame(platform::AppHandle* app, const MltFrameInput& input, double t,
                                                  double scale, CancelFlag cancel) {
    auto size = scrub_output_size(input, scale);
    if (!size) co_return std::unexpected(std::move(size.error()));
    const std::uint8_t divisor = resolution_divisor_for(scale);

    using Compiled = std::optional<std::pair<std::uint64_t, mlt_engine::compiler::MltCompileOptions>>;
    auto compile = [app, &input, divisor]() -> Result<Compiled> {
        return mlt_frame::compile_scrub_graph(app, input, divisor);
    };
    auto compiled = co_await on_blocking<Compiled>("scrub compile task", std::move(compile));
    if (!compiled) co_return std::unexpected(std::move(compiled.error()));
    if (!*compiled) co_return HotRender{Superseded{}};
    const auto [version, options] = **compiled;

    const OutputSize out = *size;
    auto render = [app, &input, version, options, out, cancel = std::move(cancel), t]() -> Result<HotRender> {
        auto sessions = app->managed().get<mlt_engine::session::MltFrameSessionManager>();
        if (!sessions) return std::unexpected(playback("MLT frame sessions unavailable"));
        RgbaImage rgba;
        {
            // The session's buffer goes back to its pool at the end of this block.
            auto frame = sessions->render_preview_frame_at_seconds_cancellable(input.sequence.id, version, out.width,
                                                                               out.height, cancel, options, t);
            if (!frame) {
                if (frame.error().is<mlt_engine::session::session_error::Cancelled>()) return HotRender{Suppressed{}};
                return std::unexpected(playback("MLT scrub render failed: " + frame.error().message()));
            }
            if (frame->width == 0 || frame->height == 0) return HotRender{Suppressed{}};
            rgba = bgra_frame_to_rgba(*frame);
        }
        return HotRender{HotFrame{std::make_shared<const Bytes>(std::move(rgba.pixels)), t, rgba.width, rgba.height}};
    };
    co_return co_await on_blocking<HotRender>("scrub render task", std::move(render));
}

std::uint64_t program_surface_epoch(platform::AppHandle* app) {
    const auto state = app->managed().get<tavik::preview::MetalPreviewState>();
    if (!state) return 0;
    return state->scheduler().surface_epoch.load(std::memory_order_acquire);
}

runtime::Task<Result<ScrubAttempt>> scrub_frame_attempt(platform::AppHandle* app, utils::Uuid sequence_id,
                                                        double time_secs, double scale, bool draft,
                                                        const ScrubHooks& hooks) {
    auto captured = co_await mlt_frame::capture_mlt_frame_input(app, sequence_id, true);
    if (!captured) co_return std::unexpected(std::move(captured.error()));
    const MltFrameInput input = std::move(*captured);
    if (hooks.after_capture) hooks.after_capture(input);

    const std::shared_ptr<mlt::MltRuntime> runtime = app->managed().get<mlt::MltRuntime>();
    if (runtime) warm_keyframe_indexes(runtime, input.media);

    double t = time_secs;
    std::optional<mlt_engine::RawDraft> raw;
    if (draft && runtime) {
        const std::shared_ptr<const mlt::MltRuntime> probe = runtime;
        raw = mlt_engine::raw_draft_for(
            input.sequence, input.media, input.proxy_mode,
            mlt_engine::raw_draft_services([probe](const std::string& path) {
                return mlt_engine::lookup_or_build_keyframes(probe, path);
            }),
            time_secs);
        if (raw) t = raw->keyframe_time;
    }
    if (draft && !raw) t = draft_time_secs(app, input, time_secs).value_or(time_secs);
    if (log::enabled(log::Level::debug, kScrubLogTarget)) {
        log::debug(kScrubLogTarget, "scrub frame: resolved",
                   {{"requested_secs", number(time_secs)},
                    {"resolved_secs", number(t)},
                    {"draft", draft ? "true" : "false"},
                    {"raw", raw ? "true" : "false"},
                    {"revision", std::to_string(input.sequence_version)}});
    }

    auto index = mlt_frame::locate_frame_index(t, input.fps_num, input.fps_den, input.frame_count);
    if (!index) co_return std::unexpected(playback("invalid MLT frame time: " + index.error().to_string()));

    const auto ring = app->managed().get<ScrubHotRing>();
    if (!ring) co_return std::unexpected(playback("MLT scrub hot ring unavailable"));
    const std::uint64_t generation = ring->generation.fetch_add(1, std::memory_order_seq_cst) + 1;
    ring->abort_prefetch();
    const ScrubHotKey key{sequence_id, input.cache_epoch, input.sequence_version, *index, scale_thousandths(scale)};

    HotFrame picture;
    if (auto hit = ring->get(key)) {
        log::debug(kScrubLogTarget, "scrub frame: ring hit", {{"frame_index", std::to_string(*index)}});
        picture = std::move(*hit);
    } else {
        std::optional<Result<HotRender>> outcome;
        if (raw) {
            log::debug(kScrubLogTarget, "scrub frame: raw draft", {{"frame_index", std::to_string(*index)}});
            auto size = scrub_output_size(input, scale);
            if (!size) co_return std::unexpected(std::move(size.error()));
            if (!runtime) co_return std::unexpected(playback("MLT runtime unavailable"));
            const OutputSize out = *size;
            auto decode = [runtime, draft_picture = *raw, out, t]() -> Result<HotRender> {
                auto decoded = mlt_engine::decode_raw_draft(*runtime, draft_picture, out.width, out.height);
                if (!decoded) return std::unexpected(playback("keyframe draft failed: " + decoded.error().message()));
                return HotRender{HotFrame{std::move(*decoded), t, out.width, out.height}};
            };
            outcome = co_await on_blocking<HotRender>("draft decode task", std::move(decode));
        } else {
            log::debug(kScrubLogTarget, "scrub frame: ring miss", {{"frame_index", std::to_string(*index)}});
            outcome = co_await render_hot_frame(app, input, t, scale, std::make_shared<std::atomic<bool>>(false));
        }
        if (outcome->has_value() && std::holds_alternative<Superseded>(**outcome)) co_return ScrubAttempt{CaptureAgain{}};
        if (hooks.after_render) hooks.after_render(input);
        // Whatever came of it, a render from an input that an edit, a cache
        // invalidation or a proxy toggle overtook meanwhile is not answered:
        // the next pass renders the project as it is now. The ring's key
        // carries no proxy mode, so only current pictures go into it.
        const std::optional<bool> current = co_await mlt_frame::input_is_current_for(app, input, false);
        if (current != true) co_return ScrubAttempt{CaptureAgain{}};
        if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
        if (std::holds_alternative<Suppressed>(**outcome)) {
            co_return std::unexpected(playback("MLT scrub frame was suppressed"));
        }
        picture = std::get<HotFrame>(std::move(**outcome));
        if (!raw) ring->put(key, picture);
    }

    if (!draft) {
        spawn_scrub_prefetch(app, input, scale, generation, key.sequence_id, key.cache_epoch, key.sequence_version,
                             key.frame_index, key.scale_milli);
    }
    const std::span<const std::uint8_t> pixels =
        picture.pixels ? std::span<const std::uint8_t>(*picture.pixels) : std::span<const std::uint8_t>();
    // The time the picture shows: a draft's keyframe time, a ring hit's own.
    co_return ScrubAttempt{frame_bytes(picture.width, picture.height, pixels, picture.time_secs)};
}

runtime::Task<Result<Bytes>> scrub_frame_bytes_with(platform::AppHandle* app, utils::Uuid sequence_id,
                                                    double time_secs, double scale, bool draft,
                                                    const ScrubHooks& hooks) {
    for (int pass = 0; pass < mlt_frame::kMaxCaptureAttempts; ++pass) {
        auto attempt = co_await scrub_frame_attempt(app, sequence_id, time_secs, scale, draft, hooks);
        if (!attempt) co_return std::unexpected(std::move(attempt.error()));
        if (auto* record = std::get_if<Bytes>(&*attempt)) co_return std::move(*record);
    }
    co_return std::unexpected(playback("MLT scrub frame inputs kept changing during capture"));
}

runtime::Task<Result<Bytes>> scrub_frame_bytes(platform::AppHandle* app, utils::Uuid sequence_id, double time_secs,
                                               double scale, bool draft) {
    const ScrubHooks none;
    co_return co_await scrub_frame_bytes_with(app, sequence_id, time_secs, scale, draft, none);
}

namespace {

runtime::Task<ipc::Answer> scrub_frame_call(const ipc::IpcCall& call) {
    auto sequence_text = ipc::json_arg<std::string>(call, "sequenceId");
    if (!sequence_text) co_return ipc::message_failure(sequence_text.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto scale = ipc::json_arg<double>(call, "scale");
    if (!scale) co_return ipc::message_failure(scale.error().message);
    auto draft = ipc::optional_json_arg<bool>(call, "draft");
    if (!draft) co_return ipc::message_failure(draft.error().message);
    if (log::enabled(log::Level::debug, kScrubLogTarget)) {
        log::debug(kScrubLogTarget, "scrub_frame",
                   {{"sequence_id", *sequence_text},
                    {"time_secs", number(*time_secs)},
                    {"scale", number(*scale)},
                    {"draft", draft->value_or(false) ? "true" : "false"}});
    }

    const auto sequence_id = utils::Uuid::parse(*sequence_text);
    if (!sequence_id) {
        co_return ipc::error_failure(
            TavikError::edit_rejected("invalid sequence_id: " + json::detail::uuid_parse_error(*sequence_text)));
    }
    auto record = co_await scrub_frame_bytes(call.app, *sequence_id, *time_secs, *scale, draft->value_or(false));
    if (!record) co_return ipc::error_failure(record.error());
    co_return ipc::bytes_answer(std::move(*record));
}

runtime::Task<ipc::Answer> invalidate_scrub_cache_call(const ipc::IpcCall& call) {
    auto keep_graphs = ipc::optional_json_arg<bool>(call, "keepGraphs");
    if (!keep_graphs) co_return ipc::message_failure(keep_graphs.error().message);
    auto done = co_await invalidate_scrub_cache(call.app, keep_graphs->value_or(false));
    if (!done) co_return ipc::error_failure(done.error());
    co_return ipc::null_answer();
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto done = ipc::register_async_handler(dispatcher, "scrub_frame", &scrub_frame_call); !done) return done;
    return ipc::register_async_handler(dispatcher, "invalidate_scrub_cache", &invalidate_scrub_cache_call);
}

}  // namespace tavik::commands::scrub
