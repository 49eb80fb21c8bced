#include "preview/monitors/program/mlt_path/render.hpp"

#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "preview/monitors/program/mlt_path/same_graph.hpp"
#include "preview/scrub_diag.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

namespace presented = commands::mlt_frame::presented;
namespace session_error = mlt_engine::session::session_error;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kGpuPresentDrain{250};

TavikError playback_error(std::string message) { return TavikError{error_kind::PlaybackError{std::move(message)}}; }

// Raises the watcher's stop flag on every way out of the stage.
struct StopOnExit {
    SharedFlag stop;
    StopOnExit() = default;
    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;
    ~StopOnExit() { raise(); }
    void raise() const {
        if (stop) stop->store(true, std::memory_order_release);
    }
};

// What the stage decided before it rendered.
struct Plan {
    ScrubGraphLane lane = ScrubGraphLane::Preview;
    std::uint8_t divisor = 1;
    SharedFlag render_cancel;
    GraphTicket ticket;
    same_graph::SameGraphKey key;
    // Set on the shared playback lane: raised when playback's graph was no
    // longer the one accepted by the time the render reached it.
    bool* shared_graph_moved = nullptr;
};

// "settle t=… stage=…" lines, only while scrub diagnostics are on.
void stage_line(const RenderStageInputs& in, std::string_view stage, bool with_ms) {
    if (!preview::scrub_diag_enabled()) return;
    if (!with_ms) {
        preview::scrub_diag::write_diagnostic(fmt::format("settle t={:.2f} stage={}", in.request.time, stage));
        return;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - in.request_start).count();
    preview::scrub_diag::write_diagnostic(
        fmt::format("settle t={:.2f} stage={} ms={:.1f}", in.request.time, stage, ms));
}

presented::PresentedIdentity presented_identity(const RenderStageInputs& in, const Plan& plan) {
    return {in.sequence_uuid, plan.ticket.revision, in.surface_generation, in.request.time, in.view_variant};
}

std::optional<StoreRequest> store_request(const RenderStageInputs& in, const Plan& plan, bool store) {
    if (!store || !in.frame_key) return std::nullopt;
    return StoreRequest{in.request.app, {in.cache_epoch, plan.ticket.revision}, *in.frame_key, in.cancel};
}

// Step 7: a frame in memory, rendered or reused.
runtime::Task<Result<bool>> paint_from_memory(const RenderStageInputs& in, const RenderServices& services,
                                              const Plan& plan, SharedBgraFrame frame, bool rendered) {
    const ProgramScrubRequest& request = in.request;
    // Only a rendered frame of a settled request is stored; a reused one is already.
    const std::optional<StoreRequest> storing = store_request(in, plan, rendered);
    const mlt_cache::CurrentCheck check{in.request_id,       plan.ticket.revision, in.cache_epoch, request.app_state,
                                        request.preview,     in.cancel,            in.proxy_mode,  in.submitted_as_motion};
    if (!services.request_is_current(check)) {
        if (storing) services.store_superseded(*storing, frame);
        co_return false;
    }

    std::optional<mlt_paint::SourcePresentation> presentation;
    const RenderSize descriptor{in.descriptor_width, in.descriptor_height};
    if (!aspect_matched({frame->width, frame->height}, descriptor)) {
        // Fitted into the sequence's canvas rather than stretched over it.
        presentation = mlt_paint::SourcePresentation{};
        presentation->target_width = descriptor.width;
        presentation->target_height = descriptor.height;
    }
    mlt_paint::MltPaintRequest paint{.presentation_time = in.frame_time,
                                     .source_presentation = std::move(presentation),
                                     .app_state = *request.app_state,
                                     .preview = *request.preview,
                                     .cancel = in.cancel,
                                     .frame = *frame,
                                     .request_id = in.request_id,
                                     .sequence_revision = in.sequence_revision,
                                     .cache_epoch = in.cache_epoch,
                                     .paint_token = in.paint_token,
                                     .use_proxies = in.use_proxies,
                                     .proxy_mode = in.proxy_mode,
                                     .motion = in.submitted_as_motion,
                                     // A fresh render may differ from a texture kept under the
                                     // same key (a rebuilt graph); a reused frame is that picture.
                                     .reuse_texture = !rendered};
    auto painting = services.paint(std::move(paint));
    Result<bool> painted = co_await std::move(painting);
    if (!painted) co_return std::unexpected(std::move(painted).error());
    if (!*painted) {
        if (storing) services.store_superseded(*storing, frame);
        co_return false;
    }
    // Motion frames are of a reduced graph: never shown again as a settled frame.
    if (plan.lane != ScrubGraphLane::Motion) same_graph::remember(plan.key, plan.ticket.revision, frame);
    const presented::PresentedIdentity identity = presented_identity(in, plan);
    services.publish(presented::PresentedProgramFrame{presented::PresentedPicture{frame}, identity.sequence_id,
                                                      identity.sequence_version, identity.surface_epoch,
                                                      identity.time_secs, identity.variant});
    services.record(path_label::kMltRender);
    if (storing) services.store_frame(*storing, frame);
    co_return true;
}

// Step 8: a frame in a Program present slot.
runtime::Task<Result<bool>> paint_from_slot(const RenderStageInputs& in, const RenderServices& services,
                                            const Plan& plan, GpuRendered rendered, bool gpu_settles) {
    const ProgramScrubRequest& request = in.request;
    const presented::PresentedIdentity identity = presented_identity(in, plan);
    std::optional<GpuSettle> settle;
    if (gpu_settles) {
        settle = GpuSettle{};
        settle->app = request.app;
        settle->key = plan.key;
        settle->revision = plan.ticket.revision;
        settle->presented = identity;
        settle->stamp = {in.cache_epoch, plan.ticket.revision};
        settle->frame_key = in.frame_key;
        settle->store = in.frame_key.has_value();
        settle->cancel = in.cancel;
        if (const std::optional<StoreRequest> storing = store_request(in, plan, true)) {
            settle->stores.store_frame = [store = services.store_frame, at = *storing](SharedBgraFrame frame) {
                store(at, std::move(frame));
            };
            settle->stores.store_superseded = [store = services.store_superseded,
                                               at = *storing](SharedBgraFrame frame) { store(at, std::move(frame)); };
        }
    }
    GpuPaintRequest paint{.app_state = *request.app_state,
                          .preview = *request.preview,
                          .lease = std::move(*rendered.lease),
                          .slot = rendered.slot,
                          .cancel = in.cancel,
                          .request_id = in.request_id,
                          .paint_token = in.paint_token,
                          .proxy_mode = in.proxy_mode,
                          .revision = plan.ticket.revision,
                          .cache_epoch = in.cache_epoch,
                          .frame_time = in.frame_time,
                          .presented = identity,
                          .settle = std::move(settle),
                          .record = services.record};
    auto painting = services.paint_gpu(std::move(paint));
    co_return co_await std::move(painting);
}

runtime::Task<Result<bool>> render_and_paint(const RenderStageInputs& in, const RenderServices& services,
                                             Plan plan) {
    const ProgramScrubRequest& request = in.request;
    const RenderSize output{in.output_width, in.output_height};

    // Step 2: the graph, compiled or confirmed.
    CompileGraphInputs compile{.expected_revision = in.sequence_revision,
                               .app = request.app,
                               .sequence_id = request.sequence_id,
                               .cancel = plan.lane == ScrubGraphLane::Motion ? nullptr : plan.render_cancel,
                               .lane = plan.lane,
                               .motion_divisor = plan.divisor,
                               .use_proxies = in.use_proxies,
                               .proxy_mode = in.proxy_mode,
                               .preview_effects = request.preview_effects,
                               .pregrade = request.pregrade};
    auto compiling = services.compile_graph(std::move(compile));
    Result<std::optional<GraphTicket>> compiled = co_await std::move(compiling);
    if (!compiled) co_return std::unexpected(std::move(compiled).error());
    if (!*compiled) co_return false;
    plan.ticket = **compiled;
    stage_line(in, "compiled", true);

    // Step 3: the same graph at the same state would draw the painted frame again.
    plan.key = same_graph::SameGraphKey{scrub_graph_id(in.sequence_uuid, request.pregrade),
                                        in.frame_time,
                                        output.width,
                                        output.height,
                                        in.cache_epoch,
                                        plan.lane,
                                        plan.divisor,
                                        in.use_proxies,
                                        request.preview_effects};
    if (std::optional<SharedBgraFrame> again = same_graph::reusable(plan.key, plan.ticket.graph_stamp)) {
        stage_line(in, "same_graph", false);
        auto painting = paint_from_memory(in, services, plan, std::move(*again), false);
        co_return co_await std::move(painting);
    }

    // Step 4: a present slot when the frame may be shown straight from it.
    const bool gpu_settles = request.settled && plan.lane != ScrubGraphLane::Motion &&
                             settles_on_gpu(output.width, output.height, in.descriptor_width, in.descriptor_height);
    const RenderSize size = render_size(plan.lane, output, plan.divisor);
    std::optional<preview::GpuPresentLease> lease;
    if (!request.pregrade && (!request.settled || gpu_settles)) lease = services.acquire_lease(size.width, size.height);

    // Step 5: the render, off the asynchronous workers.
    RenderJob job{plan.lane,     scrub_graph_id(in.sequence_uuid, request.pregrade),
                  plan.ticket.revision,
                  size,          plan.render_cancel,
                  render_options(plan.lane, plan.divisor, in.use_proxies, request.preview_effects),
                  in.frame_time};
    auto work = [&in, &services, job = std::move(job), lease = std::move(lease)]() mutable -> RenderOutcome {
        stage_line(in, "blocking_started", true);
        if (lease) {
            services.wait_for_gpu_presents(Clock::now() + kGpuPresentDrain);
            stage_line(in, "gpu_presents_drained", true);
        }
        return services.render(job, std::move(lease));
    };
    std::optional<RenderOutcome> outcome;
    std::string join_failure;
    try {
        auto rendering = runtime::spawn_blocking(std::move(work));
        outcome.emplace(co_await std::move(rendering));
    } catch (const std::exception& failure) {
        join_failure = failure.what();
    } catch (...) {
        join_failure = "unknown failure";
    }
    if (!outcome) co_return std::unexpected(playback_error("MLT preview worker join failed: " + join_failure));
    stage_line(in, "rendered", true);

    // Step 6: what came back.
    if (auto* failed = std::get_if<mlt_engine::session::MltSessionError>(&*outcome)) {
        if (failed->is<session_error::Cancelled>()) co_return false;
        if (failed->graph_moved()) {
            // On playback's graph the frame is drawn again on the scrub
            // graph. On the scrub graph itself the graph this request
            // compiled was replaced by a newer request's (an edit landed
            // between the compile and the render): that request paints, and
            // this frame of a state that has gone is superseded, not failed.
            if (plan.shared_graph_moved != nullptr) *plan.shared_graph_moved = true;
            co_return false;
        }
        co_return std::unexpected(playback_error("MLT preview failed: " + failed->message()));
    }
    if (std::holds_alternative<RenderSuppressed>(*outcome)) {
        co_return std::unexpected(playback_error("uncached MLT scrub frame was suppressed"));
    }
    if (auto* resident = std::get_if<GpuRendered>(&*outcome)) {
        if (!resident->lease) co_return std::unexpected(playback_error("GPU-resident frame without a Program slot"));
        auto painting = paint_from_slot(in, services, plan, std::move(*resident), gpu_settles);
        co_return co_await std::move(painting);
    }
    SharedBgraFrame frame = std::get<SharedBgraFrame>(std::move(*outcome));
    if (!frame) co_return std::unexpected(playback_error("uncached MLT scrub frame was suppressed"));
    auto painting = paint_from_memory(in, services, plan, std::move(frame), true);
    co_return co_await std::move(painting);
}

}  // namespace

runtime::Task<Result<bool>> run_render_stage_with(RenderStageInputs in, RenderServices services) {
    const ProgramScrubRequest& request = in.request;
    if (!request.app_state || !request.preview) {
        co_return std::unexpected(playback_error("MLT preview failed: the Program monitor has no project window"));
    }
    Plan plan;
    plan.lane = in.motion_lane ? ScrubGraphLane::Motion : ScrubGraphLane::Preview;
    plan.divisor = render_divisor(request.motion_divisor, in.ready_for_divisor, request.motion,
                                  services.motion_preview_divisor());
    plan.render_cancel = in.cancel;

    // Step 1: the graph playback holds, when it already fits this request.
    StopOnExit stop;
    if (!request.settled || request.pregrade || plan.lane == ScrubGraphLane::Motion ||
        !services.playback_graph_accepts(in.sequence_uuid, render_options(ScrubGraphLane::SharedPlayback, plan.divisor,
                                                                          in.use_proxies, request.preview_effects))) {
        auto staged = render_and_paint(in, services, std::move(plan));
        co_return co_await std::move(staged);
    }
    Plan own_lane = plan;
    bool moved = false;
    plan.lane = ScrubGraphLane::SharedPlayback;
    plan.shared_graph_moved = &moved;
    SharedPlaybackFlags flags = services.cancel_unless_playback(in.cancel);
    plan.render_cancel = std::move(flags.render_cancel);
    stop.stop = std::move(flags.stop);
    auto shared = render_and_paint(in, services, std::move(plan));
    Result<bool> painted = co_await std::move(shared);
    if (!moved) co_return painted;

    // Playback's graph changed under the request (it started, stopped or
    // rebuilt meanwhile): the frame is drawn on the scrub graph instead of
    // failing the monitor.
    stop.raise();
    auto again = render_and_paint(in, services, std::move(own_lane));
    co_return co_await std::move(again);
}

runtime::Task<Result<bool>> run_render_stage(RenderStageInputs in) {
    if (in.request.app == nullptr) {
        return []() -> runtime::Task<Result<bool>> {
            co_return std::unexpected(playback_error("MLT preview failed: no application handle"));
        }();
    }
    RenderServices services = app_render_services(*in.request.app, in.request, in.request_start, in.lookup_start);
    return run_render_stage_with(std::move(in), std::move(services));
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
