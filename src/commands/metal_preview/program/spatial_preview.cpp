#include "commands/metal_preview/program/spatial_preview.hpp"
#include "utils/json/value.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "preview/monitors/program/png.hpp"
#include "preview/monitors/program/spatial_preview_validate.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/exception_text.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::spatial_preview {

namespace {

using Clock = std::chrono::steady_clock;
using Prepared = std::expected<ProgramSpatialBaselineResult, std::string>;

double ms_since(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::expected<utils::Uuid, std::string> parse_id(const std::string& text) {
    if (auto id = utils::Uuid::parse(text)) return *id;
    return std::unexpected(json::detail::uuid_parse_error(text));
}

// The frame on screen is the one the raster was rendered for.
bool shows_frame(const std::optional<preview::descriptor::FrameDescriptor>& latest, const utils::Uuid& sequence_id,
                 std::uint32_t frame_index, std::uint64_t revision) {
    return latest && latest->sequence_id == sequence_id && descriptor_frame_index(*latest) == frame_index &&
           latest->edit_version == revision;
}

struct Capture {
    ValidatedDrag drag;
    std::uint64_t surface_epoch = 0;
};

// Steps after the render: waits (up to 2 s) until the Program monitor shows
// the raster's frame, then stores the baseline.
runtime::Task<Prepared> confirm_and_store(std::shared_ptr<state::ProjectSession> session,
                                          std::shared_ptr<preview::MetalPreviewState> state, const Capture& capture,
                                          const PrepareSpatialBaseline& request,
                                          const spatial_sources::RenderedSources& sources, Clock::time_point start,
                                          double render_ms) {
    state::app::AppState& app_state = session->state();
    const auto not_ready = [&](std::string reason) {
        return ProgramSpatialBaselineResult{false, 0, ms_since(start), 0, 0, std::move(reason)};
    };
    const spatial_sources::BaselineSources& in = capture.drag.sources;
    preview::PreviewScheduler& scheduler = state->scheduler();
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::optional<preview::descriptor::FrameDescriptor> shown;
    for (;;) {
        auto latest = scheduler.latest_descriptor();
        if (shows_frame(latest, in.sequence_id, in.frame_index, in.sequence_revision)) {
            bool proxy_mode = false;
            {
                auto held = co_await app_state.playback.proxy_mode.lock();
                proxy_mode = *held;
            }
            if (app_state.cache.sequence_version() != in.sequence_revision ||
                app_state.cache.generation() != capture.drag.cache_epoch || proxy_mode != in.proxy_mode ||
                scheduler.current_mode().is_playback()) {
                co_return not_ready("baseline inputs changed during render");
            }
            shown = std::move(latest);
            break;
        }
        if (app_state.cache.sequence_version() != in.sequence_revision || Clock::now() >= deadline) {
            co_return not_ready("Program frame changed during render");
        }
        co_await runtime::sleep_for(std::chrono::milliseconds(10));
    }

    const auto upload_start = Clock::now();
    const mlt::timeline::BgraFrame& raster = *sources.source;
    const std::vector<std::uint8_t> packed = png::packed_bgra_rows(raster);
    preview::SpatialBaselineInput input;
    input.frame = {packed.empty() ? raster.bytes.bytes() : std::span<const std::uint8_t>(packed), raster.width,
                   raster.height, static_cast<preview::DisplayColorSpace>(raster.display_color_space)};
    input.compose_size = {capture.drag.sequence_width, capture.drag.sequence_height};
    input.placement.sequence_size = {capture.drag.sequence_width, capture.drag.sequence_height};
    input.placement.transform = capture.drag.transform;
    input.chrome = request.chrome;
    input.chrome_scale = request.chrome_extent ? std::pair{(*request.chrome_extent)[0], (*request.chrome_extent)[1]}
                                               : std::pair{0.0, 0.0};
    input.validity.first = {app_state.cache.shared_sequence_version(), in.sequence_revision};
    input.validity.second = {app_state.cache.shared_generation(), capture.drag.cache_epoch};
    input.validity.descriptor_identity = shown->content_hash;
    input.validity.surface_epoch = capture.surface_epoch;
    auto id = state->store_program_spatial_baseline(input);
    if (!id) co_return std::unexpected(id.error().to_string());
    co_return ProgramSpatialBaselineResult{true, *id, ms_since(start), render_ms, ms_since(upload_start), std::nullopt};
}

runtime::Task<ipc::Answer> prepare_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "appState");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    PrepareSpatialBaseline request;
    auto sequence_id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!sequence_id) co_return ipc::message_failure(sequence_id.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto clip_id = ipc::json_arg<std::string>(call, "clipId");
    if (!clip_id) co_return ipc::message_failure(clip_id.error().message);
    auto chrome = ipc::optional_json_arg<preview::DragChromeSpec>(call, "chrome");
    if (!chrome) co_return ipc::message_failure(chrome.error().message);
    auto extent = ipc::optional_json_arg<std::vector<double>>(call, "chromeExtent");
    if (!extent) co_return ipc::message_failure(extent.error().message);
    if (*extent && (*extent)->size() != 2) {
        co_return ipc::message_failure("invalid args `chromeExtent` for command `prepare_program_spatial_baseline`: "
                                       "expected [width, height]");
    }
    request.sequence_id = std::move(*sequence_id);
    request.time_secs = *time_secs;
    request.clip_id = std::move(*clip_id);
    request.chrome = std::move(*chrome);
    if (*extent) request.chrome_extent = std::array<double, 2>{(**extent)[0], (**extent)[1]};
    for (auto [key, flag] : {std::pair{"prewarm", &request.prewarm}, std::pair{"plan", &request.plan},
                             std::pair{"previewEffectsEnabled", &request.preview_effects_enabled}}) {
        auto value = ipc::optional_json_arg<bool>(call, key);
        if (!value) co_return ipc::message_failure(value.error().message);
        *flag = value->value_or(false);
    }
    auto prepared = prepare_program_spatial_baseline(call.app, std::move(*session), std::move(*state), std::move(request));
    auto reply = co_await std::move(prepared);
    co_return ipc::to_answer(reply);
}

runtime::Task<ipc::Answer> activate_call(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto id = ipc::json_arg<std::uint64_t>(call, "baselineId");
    if (!id) co_return ipc::message_failure(id.error().message);
    auto activation = activate_program_spatial_baseline(call.app, std::move(*state), *id);
    auto reply = co_await std::move(activation);
    co_return ipc::to_answer(reply);
}

}  // namespace

std::uint32_t descriptor_frame_index(const preview::descriptor::FrameDescriptor& descriptor) {
    const std::uint64_t num = descriptor.canvas.fps_num;
    const std::uint64_t den = descriptor.canvas.fps_den;
    if (num == 0) return 0;
    const std::uint64_t ticks_per_frame_scaled = 120000 * den;
    if (ticks_per_frame_scaled % num != 0) return 0;
    const std::uint64_t frame_ticks = ticks_per_frame_scaled / num;
    if (frame_ticks < 1 || descriptor.time_ticks <= 0) return 0;
    const std::uint64_t index = static_cast<std::uint64_t>(descriptor.time_ticks) / frame_ticks;
    return index > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(index);
}

preview::DragDelta normalised_delta(float delta_x_px, float delta_y_px, std::uint32_t sequence_width,
                                    std::uint32_t sequence_height) {
    const auto axis = [](float delta, std::uint32_t size) {
        if (size == 0 || !std::isfinite(delta)) return 0.0f;
        return std::clamp(delta / static_cast<float>(size), -8.0f, 8.0f);
    };
    return {axis(delta_x_px, sequence_width), axis(delta_y_px, sequence_height)};
}

double input_to_present_ms(std::optional<double> input_epoch_ms, double native_ms) {
    if (!input_epoch_ms || !std::isfinite(*input_epoch_ms) || *input_epoch_ms <= 0) return native_ms;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const double now_ms = std::max(0.0, std::chrono::duration<double, std::milli>(since_epoch).count());
    return std::max(0.0, now_ms - *input_epoch_ms);
}

runtime::Task<Prepared> prepare_program_spatial_baseline(platform::AppHandle* app,
                                                         std::shared_ptr<state::ProjectSession> session,
                                                         std::shared_ptr<preview::MetalPreviewState> state,
                                                         PrepareSpatialBaseline request) {
    const auto start = Clock::now();
    const auto not_ready = [&](std::string reason) {
        return ProgramSpatialBaselineResult{false, 0, ms_since(start), 0, 0, std::move(reason)};
    };
    preview::PreviewScheduler& scheduler = state->scheduler();
    Capture capture;
    capture.surface_epoch = scheduler.surface_epoch.load(std::memory_order_acquire);
    // -0 passes: it is not below 0.
    if (!std::isfinite(request.time_secs) || request.time_secs < 0) co_return not_ready("invalid time");
    if (scheduler.current_mode().is_playback()) co_return not_ready("playing");
    auto sequence_id = parse_id(request.sequence_id);
    if (!sequence_id) co_return std::unexpected(std::move(sequence_id.error()));
    auto clip_id = parse_id(request.clip_id);
    if (!clip_id) co_return std::unexpected(std::move(clip_id.error()));

    state::app::AppState& app_state = session->state();
    bool proxy_mode = false;
    {
        auto held = co_await app_state.playback.proxy_mode.lock();
        proxy_mode = *held;
    }
    {
        auto project = co_await app_state.project.project.read();
        const auto counters = [&] {
            return DragCounters{app_state.cache.sequence_version(), app_state.cache.generation()};
        };
        auto drag = validate_drag(*project, *sequence_id, *clip_id, request.time_secs, proxy_mode, request.prewarm,
                                  counters);
        if (!drag) co_return not_ready(std::move(drag.error()));
        capture.drag = std::move(*drag);
    }

    const std::shared_ptr<mlt::MltRuntime> mlt_runtime = app ? app->managed().get<mlt::MltRuntime>() : nullptr;
    if (!mlt_runtime) co_return not_ready("MLT runtime unavailable");
    const auto render_start = Clock::now();
    if (request.plan) {
        const bool planned = request.preview_effects_enabled && spatial_sources::cut_planned(app, capture.drag.sources);
        co_return not_ready(planned ? "cut planned" : "no cut");
    }

    using Rendered = std::expected<spatial_sources::RenderedSources, std::string>;
    auto work = [app, &mlt_runtime, &capture]() -> std::pair<std::optional<Rendered>, std::string> {
        try {
            return {spatial_sources::render_baseline_sources(app, &*mlt_runtime, capture.drag.sources), {}};
        } catch (...) {
            return {std::nullopt, utils::exception_text(std::current_exception(), "unknown failure")};
        }
    };
    auto rendering = runtime::spawn_blocking(std::move(work));
    auto [rendered, failure] = co_await std::move(rendering);
    if (!rendered) co_return std::unexpected("spatial baseline worker: " + failure);
    if (!*rendered) co_return not_ready(std::move(rendered->error()));
    const double render_ms = ms_since(render_start);

    auto stored = confirm_and_store(std::move(session), std::move(state), capture, request, **rendered, start, render_ms);
    co_return co_await std::move(stored);
}

std::expected<ProgramSpatialPreviewResult, std::string> preview_program_spatial_delta(
    std::shared_ptr<preview::MetalPreviewState> state, std::uint64_t baseline_id, float delta_x_px,
    float delta_y_px, std::uint32_t sequence_width, std::uint32_t sequence_height,
    std::optional<double> input_epoch_ms) {
    const auto start = Clock::now();
    const preview::DragDelta delta = normalised_delta(delta_x_px, delta_y_px, sequence_width, sequence_height);
    auto outcome = state->render_program_spatial_preview_mode(baseline_id, true, false, delta);
    if (!outcome) return std::unexpected(outcome.error().to_string());
    ProgramSpatialPreviewResult result;
    result.presented = outcome->painted;
    result.lock_wait_ms = outcome->prepare_ms;
    result.render_ms = outcome->draw_ms;
    result.native_ms = ms_since(start);
    result.input_to_present_ms = input_to_present_ms(input_epoch_ms, result.native_ms);
    return result;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::register_async_handler(dispatcher, "prepare_program_spatial_baseline", &prepare_call); !bound) {
        return bound;
    }
    if (auto bound = ipc::register_async_handler(dispatcher, "activate_program_spatial_baseline", &activate_call);
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "preview_program_spatial_delta", &preview_program_spatial_delta,
                             ipc::arg::state<preview::MetalPreviewState>("metalState"),
                             ipc::arg::json<std::uint64_t>("baselineId"), ipc::arg::json<float>("deltaXPx"),
                             ipc::arg::json<float>("deltaYPx"), ipc::arg::json<std::uint32_t>("sequenceWidth"),
                             ipc::arg::json<std::uint32_t>("sequenceHeight"),
                             ipc::arg::optional<double>("inputEpochMs"));
}

}  // namespace tavik::commands::metal_preview::program::spatial_preview

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialBaselineResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::program::spatial_preview::ProgramSpatialPreviewResult);
