#include "preview/monitors/program/mlt_path.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "mlt_engine/frame/pregrade.hpp"
#include "mlt_engine/frame/presented.hpp"
#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

namespace presented = mlt_frame::presented;

// Cache waits of one request end this long after its lookup phase starts.
constexpr std::chrono::milliseconds kLookupWindow{50};

TavikError playback(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string format(const char* pattern, double a, double b) {
    char line[160];
    std::snprintf(line, sizeof line, pattern, a, b);
    return line;
}

// "settle t=… stage=… ms=…", a scrub diagnostic.
void stage_line(const MltPathContext& context, std::string_view stage, std::string_view tail = {}) {
    if (!preview::scrub_diag_enabled()) return;
    std::string line = format("settle t=%.2f stage=", context.request.time, 0);
    line += stage;
    line += format(" ms=%.1f", millis_since(context.request_start), 0);
    line += tail;
    preview::scrub_diag::write_diagnostic(line);
}

// A time as the error texts print it: the shortest text that reads back
// to the same number, never in exponent form ("-0.001", "NaN", "inf").
std::string time_text(double time) {
    if (std::isnan(time)) return "NaN";
    if (std::isinf(time)) return time > 0 ? "inf" : "-inf";
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, time, std::chars_format::fixed);
    return std::string(text, written.ptr);
}

void publish_single(const MltPathContext& context, SharedBgraFrame frame) {
    presented::publish_presented_program_frame({presented::PresentedPicture{std::move(frame)}, context.sequence_uuid,
                                                context.stamp.sequence_revision, context.surface_generation,
                                                context.request.time, context.view_variant});
}

// A frame found in a cache, painted while the request is current.
runtime::Task<Result<bool>> paint_found(const MltPathServices& services, MltPathContext& context, FoundFrame found,
                                        std::string_view label) {
    context.lookup_start = Clock::now();
    const bool matched = !found.frame || aspect_matches(found.frame->width, found.frame->height,
                                                        context.descriptor_width(), context.descriptor_height());
    auto painting = services.paint_validated(context, found.frame, found.durable, matched);
    Result<bool> painted = co_await std::move(painting);
    if (!painted || !*painted) co_return painted;
    publish_single(context, std::move(found.frame));
    record_scrub_submit_with_pts(*context.request.app_state, label, context.request_start, std::nullopt, false,
                                 context.request.time);
    trace_metal_scrub(context.request_start, context.lookup_start, context.request.time);
    co_return true;
}

}  // namespace

std::uint8_t view_variant_for(bool pregrade, bool preview_effects) {
    if (pregrade) return presented::kPregradeVariant;
    return preview_effects ? 0 : 1;
}

state::app::MltHotFrameKey hot_frame_key(const MltPathContext& context) {
    state::app::MltHotFrameKey hot;
    // The descriptor's identity covers its snapped time: the frame warmers
    // register under it too, so a scrub finds what they prepared.
    hot.content_hash = context.described.descriptor.content_hash;
    hot.sequence_version = context.stamp.sequence_revision;
    hot.generation = context.stamp.cache_epoch;
    hot.width = context.output_width();
    hot.height = context.output_height();
    hot.key_option = context.input.use_proxies ? 1 : 0;
    hot.extra_option = context.input.preview_effects ? 1 : 0;
    return hot;
}

bool aspect_matches(std::uint32_t frame_width, std::uint32_t frame_height, std::uint32_t descriptor_width,
                    std::uint32_t descriptor_height) {
    if (frame_width == 0 || frame_height == 0 || descriptor_width == 0 || descriptor_height == 0) return true;
    return std::uint64_t{frame_width} * descriptor_height == std::uint64_t{frame_height} * descriptor_width;
}

std::shared_ptr<const MltPathServices> services_for(platform::AppHandle* app) {
    if (app) {
        if (auto managed = app->managed().get<MltPathServices>()) return managed;
    }
    static const auto app_services = std::make_shared<const MltPathServices>(app_mlt_path_services());
    return app_services;
}

runtime::Task<Result<bool>> run_mlt_program_path(ProgramScrubRequest request) {
    auto services = services_for(request.app);
    auto running = run_mlt_program_path_with(std::move(request), std::move(services));
    co_return co_await std::move(running);
}

runtime::Task<Result<bool>> run_mlt_program_path_with(ProgramScrubRequest request,
                                                      std::shared_ptr<const MltPathServices> services) {
    MltPathContext context;
    context.request_start = Clock::now();
    const double time = request.time;
    // −0 passes: it is not below 0.
    if (!std::isfinite(time) || time < 0) co_return std::unexpected(playback("invalid MLT preview time: " + time_text(time)));
    const std::optional<utils::Uuid> sequence_uuid = utils::Uuid::parse(request.sequence_id);
    if (!sequence_uuid) {
        co_return std::unexpected(
            playback("invalid sequence_id: " + json::detail::uuid_parse_error(request.sequence_id)));
    }
    if (!request.app_state || !request.preview) co_return std::unexpected(playback("Program monitor is not available"));
    context.sequence_uuid = *sequence_uuid;
    context.view_variant = view_variant_for(request.pregrade, request.preview_effects);
    state::app::AppState& state = *request.app_state;
    preview::MetalPreviewState& preview = *request.preview;
    preview::PreviewScheduler& scheduler = preview.scheduler();

    preview.program_overlay().set_program_sequence(*sequence_uuid);
    if (request.pregrade) {
        mlt_frame::pregrade::note_live_pregrade_graph(mlt_frame::pregrade::pregrade_sequence_id(*sequence_uuid));
    } else {
        mlt_frame::pregrade::release_live_pregrade_graph(request.app);
    }

    {
        auto mode = co_await state.playback.proxy_mode.lock();
        context.proxy_mode = *mode;
    }
    {
        auto project = co_await state.project.project.read();
        context.stamp.sequence_revision = state.cache.sequence_version();
        Result<ScrubDescriptor> described =
            scrub_descriptor_for(*project, request.sequence_id, context.stamp.sequence_revision,
                                 request.preview_effects, request.pregrade, time);
        if (!described) co_return std::unexpected(std::move(described.error()));
        context.described = std::move(*described);
    }

    // Submit: newer requests supersede this one from here on.
    const preview::PreviewMode mode = scheduler.current_mode();
    context.stamp.cache_epoch = state.cache.generation();
    context.input = frame_cache_key_input(context.described, state.cache, context.stamp, context.proxy_mode,
                                          request.preview_effects);
    context.use_proxies = context.proxy_mode;
    context.paint_token = context.described.descriptor.content_hash;
    preview::PaintRequest submitted;
    submitted.stamp = request.dispatch_stamp;
    submitted.descriptor = context.described.descriptor;
    submitted.mode = mode.is_playback() ? preview::PreviewMode::playback(mode.rate) : preview::PreviewMode::scrub();
    context.submitted_as_motion = !request.settled && !mode.is_playback();
    preview::SubmitOutcome outcome = context.submitted_as_motion ? scheduler.submit_motion(std::move(submitted))
                                                                 : scheduler.submit(std::move(submitted));
    context.request = std::move(request);
    if (!outcome.accepted()) co_return false;
    if (!outcome.cancel) {
        const std::string line = "[scrub_trace] program SCHEDULER_BUG accepted_no_cancel id=" +
                                 std::to_string(outcome.generation) + "\n";
        std::fputs(line.c_str(), stderr);
        co_return false;
    }
    context.request_id = outcome.generation;
    context.cancel = std::move(outcome.cancel);
    stage_line(context, "submitted");

    context.surface_generation = scheduler.surface_epoch.load(std::memory_order_acquire);
    context.lookup_start = Clock::now();

    if (context.described.past_end) {
        Result<bool> black = services->paint_black(context);
        if (!black || !*black) co_return black;
        presented::publish_presented_program_frame(
            {presented::PresentedBlank{context.descriptor_width(), context.descriptor_height()},
             context.sequence_uuid, context.stamp.sequence_revision, context.surface_generation, context.request.time,
             context.view_variant});
        record_scrub_submit_with_pts(state, path_label::kBlack, context.request_start, std::nullopt, false,
                                     context.request.time);
        trace_metal_scrub(context.request_start, context.lookup_start, context.request.time);
        co_return true;
    }

    // Motion readiness. The proxy sources are asked once, and only when a
    // rule needs them.
    const ProgramScrubRequest& req = context.request;
    std::optional<bool> sources_ready;
    const auto ready = [&] {
        if (!sources_ready) sources_ready = services->proxy_sources_ready(context);
        return *sources_ready;
    };
    context.ready_for_divisor = req.motion_divisor >= 2 && !context.proxy_mode && !req.composite && ready();
    if (req.settled) {
        if (context.ready_for_divisor) {
            services->warm_motion(context, req.motion_divisor);
        } else if (!context.proxy_mode && ready()) {
            services->warm_motion(context, services->motion_preview_divisor());
        }
    }
    const bool proxy_drag = req.motion && !context.proxy_mode && ready();
    const bool skip_lookups = !req.settled && (context.ready_for_divisor || proxy_drag);

    // Frames the caches hold already.
    const Clock::time_point deadline = Clock::now() + kLookupWindow;
    const state::app::MltHotFrameKey hot = hot_frame_key(context);
    std::optional<FoundFrame> found;
    std::string_view label;
    if (!state.cache.durable_frame(hot)) {
        state::app::MemoryLookup memory = state.cache.try_lookup_mlt_hot_frame(hot);
        if (memory.kind == state::app::MemoryLookup::Kind::Hit && memory.frame) {
            found = FoundFrame{std::move(memory.frame), nullptr};
            label = path_label::kMltHot;
        }
    }
    if (!found && !skip_lookups) {
        auto looking = services->lookup_registered(context, deadline);
        Result<std::optional<FoundFrame>> registered = co_await std::move(looking);
        if (!registered) co_return std::unexpected(std::move(registered.error()));
        if (*registered && (*registered)->frame) {
            found = std::move(**registered);
            label = found->durable ? path_label::kMltDurable : path_label::kMltPrecomputed;
        }
    }
    stage_line(context, "looked_up");
    // A durable snapshot vouches only while its sources are unchanged.
    if (found && found->durable && !found->durable->is_current()) found.reset();
    if (found) {
        auto painting = paint_found(*services, context, std::move(*found), label);
        co_return co_await std::move(painting);
    }

    if (!req.settled && !req.composite && !(context.ready_for_divisor && req.motion)) {
        auto attempting = services->fast_attempt(context);
        Result<scrub_fast::FastOutcome> fast = co_await std::move(attempting);
        if (!fast) co_return std::unexpected(std::move(fast.error()));
        if (*fast == scrub_fast::FastOutcome::Painted) co_return true;
        if (*fast == scrub_fast::FastOutcome::NotPainted) co_return false;
    }

    context.motion_lane = (context.ready_for_divisor && req.motion) || proxy_drag;
    if (context.motion_lane) {
        context.use_proxies = true;
        context.input.use_proxies = true;
    }
    stage_line(context, "lanes", proxy_drag ? " proxy_drag=true" : " proxy_drag=false");

    if (req.settled) {
        auto keying = services->build_frame_key(context);
        Result<mlt_engine::MltFrameCacheKey> key = co_await std::move(keying);
        if (!key) co_return std::unexpected(std::move(key.error()));
        context.frame_key = *key;
    }
    stage_line(context, "key");
    if (!services->request_is_current(context)) co_return false;

    if (context.frame_key) {
        state.cache.register_mlt_hot_frame_key(hot, *context.frame_key);
        auto looking = services->lookup_frame(context, deadline);
        Result<SharedBgraFrame> cached = co_await std::move(looking);
        if (!cached) co_return std::unexpected(std::move(cached.error()));
        if (*cached) {
            auto painting = paint_found(*services, context, FoundFrame{std::move(*cached), nullptr},
                                        path_label::kMltCache);
            co_return co_await std::move(painting);
        }
    }

    stage_line(context, "cache_miss");
    auto rendering = services->render(std::move(context));
    co_return co_await std::move(rendering);
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
