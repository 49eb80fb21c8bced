// The application's services of the MLT program scrub path: the frame
// cache, the paints, the motion proxy graph, the fast attempt and the
// render stage, each reached through its own module.

#include <utility>

#include "preview/monitors/program/mlt_cache.hpp"
#include "preview/monitors/program/mlt_paint.hpp"
#include "preview/monitors/program/mlt_path.hpp"
#include "preview/monitors/program/mlt_path/motion_proxy.hpp"
#include "preview/monitors/program/mlt_path/render.hpp"
#include "preview/monitors/program/scrub_fast_attempt.hpp"
#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

MotionFrameRequest motion_request(const MltPathContext& context) {
    return MotionFrameRequest{context.input.descriptor, context.input.media_items, context.output_width(),
                              context.output_height(), context.frame_time()};
}

runtime::Task<Result<std::optional<FoundFrame>>> lookup_registered(const MltPathContext& context,
                                                                   Clock::time_point deadline) {
    auto looking = mlt_cache::lookup_registered_frame(context.request.app, deadline, hot_frame_key(context));
    auto registered = co_await std::move(looking);
    if (!registered) co_return std::unexpected(std::move(registered.error()));
    if (!*registered) co_return std::optional<FoundFrame>{};
    co_return std::optional<FoundFrame>(FoundFrame{std::move((*registered)->frame), std::move((*registered)->snapshot)});
}

// The frame and the snapshot live in this frame until the paint is over:
// the paint request only refers to them.
runtime::Task<Result<bool>> paint_validated(const MltPathContext& context, SharedBgraFrame frame,
                                            state::app::SharedDurableSnapshot durable, bool aspect_matched) {
    if (!frame) co_return false;
    std::optional<mlt_paint::SourcePresentation> presentation;
    if (!aspect_matched) {
        // Fitted into the descriptor's canvas instead of filling the monitor.
        presentation = mlt_paint::SourcePresentation{};
        presentation->target_width = context.descriptor_width();
        presentation->target_height = context.descriptor_height();
    }
    mlt_paint::MltPaintRequest paint{context.frame_time(),
                                     std::move(presentation),
                                     *context.request.app_state,
                                     *context.request.preview,
                                     context.cancel,
                                     *frame,
                                     context.request_id,
                                     context.stamp.sequence_revision,
                                     context.stamp.cache_epoch,
                                     context.paint_token,
                                     context.use_proxies,
                                     context.proxy_mode,
                                     context.submitted_as_motion,
                                     true};
    auto painting = mlt_paint::paint_if_current_with_validation(std::move(paint), durable.get());
    co_return co_await std::move(painting);
}

runtime::Task<Result<mlt_engine::MltFrameCacheKey>> build_frame_key(const MltPathContext& context) {
    auto keying = mlt_cache::build_frame_key(context.input);
    co_return co_await std::move(keying);
}

runtime::Task<Result<SharedBgraFrame>> lookup_frame(const MltPathContext& context, Clock::time_point deadline) {
    if (!context.frame_key) co_return SharedBgraFrame{};
    auto looking = mlt_cache::lookup_frame(context.request.app, context.stamp, *context.frame_key, deadline);
    co_return co_await std::move(looking);
}

bool request_is_current(const MltPathContext& context) {
    mlt_cache::CurrentCheck check;
    check.request_id = context.request_id;
    check.sequence_revision = context.stamp.sequence_revision;
    check.cache_epoch = context.stamp.cache_epoch;
    check.app_state = context.request.app_state;
    check.preview = context.request.preview;
    check.cancel = context.cancel;
    check.proxy_mode = context.proxy_mode;
    check.motion = context.submitted_as_motion;
    return mlt_cache::request_is_current(check);
}

runtime::Task<Result<bool>> render(MltPathContext context) {
    RenderStageInputs inputs;
    inputs.proxy_mode = context.proxy_mode;
    inputs.sequence_uuid = context.sequence_uuid;
    inputs.frame_time = context.frame_time();
    inputs.descriptor_width = context.descriptor_width();
    inputs.descriptor_height = context.descriptor_height();
    inputs.output_width = context.output_width();
    inputs.output_height = context.output_height();
    inputs.sequence_revision = context.stamp.sequence_revision;
    inputs.cache_epoch = context.stamp.cache_epoch;
    inputs.request_id = context.request_id;
    inputs.cancel = context.cancel;
    inputs.paint_token = context.paint_token;
    inputs.submitted_as_motion = context.submitted_as_motion;
    inputs.surface_generation = context.surface_generation;
    inputs.request_start = context.request_start;
    inputs.lookup_start = context.lookup_start;
    inputs.view_variant = context.view_variant;
    inputs.frame_key = context.frame_key;
    inputs.motion_lane = context.motion_lane;
    inputs.ready_for_divisor = context.ready_for_divisor;
    inputs.use_proxies = context.use_proxies;
    inputs.request = std::move(context.request);
    auto rendering = run_render_stage(std::move(inputs));
    co_return co_await std::move(rendering);
}

}  // namespace

MltPathServices app_mlt_path_services() {
    MltPathServices services;
    services.paint_black = [](const MltPathContext& context) {
        return mlt_paint::paint_black_if_latest(*context.request.preview, context.request_id, context.paint_token);
    };
    services.proxy_sources_ready = [](const MltPathContext& context) {
        return proxy_sources_ready(motion_request(context));
    };
    services.motion_preview_divisor = [] { return motion_preview_divisor(); };
    services.warm_motion = [](const MltPathContext& context, std::uint8_t divisor) {
        const ProgramScrubRequest& request = context.request;
        warm_motion_proxy_graph(request.app, request.sequence_id, context.stamp.sequence_revision,
                                request.preview_effects, request.pregrade, motion_request(context), divisor);
    };
    services.lookup_registered = &lookup_registered;
    services.paint_validated = &paint_validated;
    services.fast_attempt = [](const MltPathContext& context) { return scrub_fast::try_present_fast_scrub(context); };
    services.build_frame_key = &build_frame_key;
    services.request_is_current = &request_is_current;
    services.lookup_frame = &lookup_frame;
    services.render = &render;
    return services;
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
