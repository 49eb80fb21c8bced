// The exact decode path in the running application: the window's two
// decoders, the Program scheduler's currency test, the validated Program
// paint, the presented-frame placeholder and the submission record; and the
// MLT scrub path's fast attempt built on them.

#include <fmt/format.h>

#include "preview/monitors/program/mlt_paint.hpp"
#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/hw_lane.hpp"
#include "preview/monitors/program/scrub_draft.hpp"
#include "preview/monitors/program/scrub_fast_attempt.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {

namespace {

// The window's scrub decoder answers cached frames whatever their time; the
// exact decoder only frames that pass its time test.
constexpr std::size_t kScrubDecoder = 0;
constexpr std::size_t kExactDecoder = 1;

struct PaintStamp {
    std::uint64_t request_id = 0;
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
    std::uint64_t paint_token = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    bool proxy_mode = false;
};

// A coroutine of its own, taking everything by value: the std::function
// that calls it may be gone before the paint ends.
runtime::Task<Result<bool>> paint_exact(std::shared_ptr<state::app::AppState> app_state,
                                        std::shared_ptr<tavik::preview::MetalPreviewState> preview, CancelFlag cancel,
                                        PaintStamp stamp, ExactPaint paint) {
    mlt_paint::SourcePresentation presentation;
    if (paint.request.has_effect_stack != 0) presentation.effect_stack = paint.request.effect_stack;
    presentation.target_width = stamp.output_width;
    presentation.target_height = stamp.output_height;
    presentation.transform = paint.request.spatial;
    mlt_paint::MltPaintRequest request{
        .presentation_time = paint.presentation_time,
        .source_presentation = presentation,
        .app_state = *app_state,
        .preview = *preview,
        .cancel = cancel,
        .frame = paint.frame,
        .request_id = stamp.request_id,
        .sequence_revision = stamp.sequence_revision,
        .cache_epoch = stamp.cache_epoch,
        .paint_token = stamp.paint_token,
        .use_proxies = stamp.proxy_mode,
        .proxy_mode = stamp.proxy_mode,
        .motion = false,
        .reuse_texture = false,
    };
    auto painting = mlt_paint::paint_if_current(std::move(request));
    co_return co_await std::move(painting);
}

PaintStamp stamp_of(const ExactPassContext& context) {
    return {context.request_id, context.sequence_revision, context.cache_epoch, context.paint_token,
            context.output_width, context.output_height, context.proxy_mode};
}

std::function<runtime::Task<Result<bool>>(ExactPaint)> app_paint(
    std::shared_ptr<state::app::AppState> app_state, std::shared_ptr<tavik::preview::MetalPreviewState> preview,
    const ExactPassContext& context) {
    return [app_state, preview, cancel = context.cancel, stamp = stamp_of(context)](ExactPaint paint) {
        return paint_exact(app_state, preview, cancel, stamp, paint);
    };
}

std::shared_ptr<state::app::AppState> state_for(const ExactPassContext& context) {
    if (context.app_state) return context.app_state;
    if (context.app == nullptr) return nullptr;
    return playback::cache::foreground_app_state(*context.app);
}

bool reverse_playback(const tavik::preview::PreviewMode& mode) { return mode.is_playback() && mode.rate < 0; }

}  // namespace

std::optional<ExactPassServices> app_exact_pass_services(const ExactPassContext& context) {
    std::shared_ptr<state::app::AppState> app_state = state_for(context);
    if (!app_state || context.app == nullptr) return std::nullopt;
    std::shared_ptr<tavik::preview::MetalPreviewState> preview =
        context.app->managed().get<tavik::preview::MetalPreviewState>();
    if (!preview) return std::nullopt;

    ExactPassServices services;
    services.scrub_decoder = app_state->playback.decoders[kScrubDecoder];
    services.exact_decoder = app_state->playback.decoders[kExactDecoder];
    services.still_current = [preview, cancel = context.cancel, id = context.request_id] {
        if (cancel && cancel->load(std::memory_order_acquire)) return false;
        return preview->scheduler().latest_generation.load(std::memory_order_acquire) == id;
    };
    if (std::shared_ptr<const mlt::MltRuntime> scanner = context.app->managed().get<mlt::MltRuntime>()) {
        services.probe_index = [scanner](const std::string& path, const CancelFlag& cancel) {
            return probe_index_blocking(scanner, path, cancel);
        };
    }
    services.paint = app_paint(app_state, preview, context);
    services.publish = [](const PlaceholderKey& key, const DecodeRequest& request, SharedBgraFrame frame) {
        publish_placeholder(key, request, std::move(frame));
    };
    services.record = [app_state, start = context.request_start, time = context.time](double delta,
                                                                                       bool approximate) {
        mlt_path::record_scrub_submit_with_pts(*app_state, kExactLabel, start, delta, approximate, time);
    };
    return services;
}

// ---- the MLT scrub path's fast attempt ----------------------------------------------

ScrubInputView scrub_input_view(const mlt_path::FrameCacheKeyInput& input) {
    return ScrubInputView{input.descriptor.layers, input.descriptor.captions.size(), input.descriptor.sequence_id,
                          input.sequences,         input.media_items,               input.frame_time};
}

std::optional<DecodeRequest> decode_request(const mlt_path::FrameCacheKeyInput& input, bool proxy_mode) {
    return decode_request(scrub_input_view(input), proxy_mode);
}

FastScrubAttempt fast_scrub_attempt(const mlt_path::MltPathContext& context) {
    FastScrubAttempt attempt;
    ExactPassContext& exact = attempt.exact;
    exact.app = context.request.app;
    exact.app_state = context.request.app_state;
    exact.request_start = context.request_start;
    exact.cancel = context.cancel;
    exact.request_id = context.request_id;
    exact.sequence_revision = context.stamp.sequence_revision;
    exact.cache_epoch = context.stamp.cache_epoch;
    exact.paint_token = context.paint_token;
    exact.time = context.frame_time();
    exact.sequence_id = context.sequence_uuid;
    exact.surface_generation = context.surface_generation;
    exact.output_width = context.output_width();
    exact.output_height = context.output_height();
    exact.proxy_mode = context.proxy_mode;
    attempt.input = scrub_input_view(context.input);
    attempt.lookup_start = context.lookup_start;
    return attempt;
}

std::optional<FastAttemptServices> app_fast_attempt_services(const mlt_path::MltPathContext& context) {
    const std::shared_ptr<state::app::AppState>& app_state = context.request.app_state;
    const std::shared_ptr<tavik::preview::MetalPreviewState>& preview = context.request.preview;
    platform::AppHandle* app = context.request.app;
    if (!app_state || !preview || app == nullptr) return std::nullopt;

    FastAttemptServices services;
    services.scrub_decoder = app_state->playback.decoders[kScrubDecoder];
    services.arm_follower = [&context, app, preview] {
        tavik::preview::PreviewScheduler& scheduler = preview->scheduler();
        if (!reverse_playback(scheduler.current_mode())) return false;
        const scrub_fast::ScrubInputView view = scrub_input_view(context.input);
        if (!scrub_draft::lane_follows(*app, view, context.proxy_mode, context.frame_time())) return false;
        if (context.cancel && context.cancel->load(std::memory_order_acquire)) return false;

        // Zoomed in, the lane decodes at the full output size; otherwise at
        // what the panel can show.
        std::pair<std::uint32_t, std::uint32_t> size{context.output_width(), context.output_height()};
        if (!(preview->viewer_viewport().zoom > 1)) {
            size = playback::hw_lane::lane_frame_size(context.descriptor_width(), context.descriptor_height(),
                                                      preview->program_panel_pixel_dimensions());
        }
        if (tavik::preview::scrub_diag_enabled()) {
            const double request_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - context.request_start).count();
            const std::string line = fmt::format("[follow] aim at_ms={} t={:.3f} request_ms={:.1f}\n",
                                                 scrub_draft::diag_ms(), context.frame_time(), request_ms);
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        scrub_draft::FollowTarget target;
        target.sequence_id = context.sequence_uuid.to_string();
        target.armed_at = Clock::now();
        target.target_time = context.frame_time();
        target.lane_version = context.stamp.sequence_revision;
        target.lane_width = size.first;
        target.lane_height = size.second;
        target.output_width = context.output_width();
        target.output_height = context.output_height();
        target.request_id = context.request_id;
        target.paint_token = context.paint_token;
        target.playback_epoch = scheduler.mode_epoch.load(std::memory_order_acquire);
        target.sequence_revision = context.stamp.sequence_revision;
        target.cache_epoch = context.stamp.cache_epoch;
        // The lane captures its frame input with the request's effects switch.
        target.lane_flag = context.request.preview_effects;
        scrub_draft::arm_follower(std::move(target));
        scrub_draft::spawn_follower_if_idle(*app);
        return true;
    };
    ExactPassContext stamp_source = fast_scrub_attempt(context).exact;
    services.paint = app_paint(app_state, preview, stamp_source);
    services.publish = [](const PlaceholderKey& key, const DecodeRequest& request, SharedBgraFrame frame) {
        publish_placeholder(key, request, std::move(frame));
    };
    services.record = [app_state, start = context.request_start, time = context.frame_time()](
                          std::string_view label, double delta, bool approximate) {
        mlt_path::record_scrub_submit_with_pts(*app_state, label, start, delta, approximate, time);
    };
    services.trace = [start = context.request_start, lookup = context.lookup_start, time = context.frame_time()] {
        mlt_path::trace_metal_scrub(start, lookup, time);
    };
    services.spawn_exact = [](ExactPassContext exact) { spawn_exact_pass(std::move(exact)); };
    return services;
}

runtime::Task<Result<FastOutcome>> try_present_fast_scrub(const mlt_path::MltPathContext& context) {
    std::optional<FastAttemptServices> services = app_fast_attempt_services(context);
    if (!services) co_return FastOutcome::GoOn;
    FastScrubAttempt attempt = fast_scrub_attempt(context);
    auto task = try_present_fast_scrub_with(std::move(attempt), std::move(*services));
    co_return co_await std::move(task);
}

}  // namespace tavik::commands::metal_preview::program::scrub_fast
