#include "preview/monitors/program/mlt_path/render_services.hpp"

#include <utility>

#include "preview/monitors/program/mlt_path/motion_proxy.hpp"
#include "preview/monitors/program/mlt_path/render_job.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace ms = mlt_engine::session;
namespace presented = commands::mlt_frame::presented;

RenderServices app_render_services(platform::AppHandle& app, const ProgramScrubRequest& request,
                                   std::chrono::steady_clock::time_point request_start,
                                   std::chrono::steady_clock::time_point lookup_start) {
    // Fetched once here; a session manager that start-up did not register
    // makes every render answer "the MLT graph worker stopped unexpectedly".
    std::shared_ptr<ms::MltFrameSessionManager> frames = app.managed().get<ms::MltFrameSessionManager>();
    std::shared_ptr<preview::MetalPreviewState> preview = request.preview;

    RenderServices services;
    services.playback_graph_accepts = [frames](const utils::Uuid& sequence,
                                               const mlt_engine::compiler::MltCompileOptions& options) {
        return frames && frames->playback_graph_accepts(sequence, ms::GraphOptions(options));
    };
    services.cancel_unless_playback = [&app](SharedFlag request_cancel) {
        return cancel_unless_playback(app, std::move(request_cancel));
    };
    services.compile_graph = [](CompileGraphInputs inputs) { return compile_graph(std::move(inputs)); };
    services.motion_preview_divisor = [] { return motion_preview_divisor(); };
    services.acquire_lease = [preview](std::uint32_t width,
                                       std::uint32_t height) -> std::optional<preview::GpuPresentLease> {
        if (!preview) return std::nullopt;
        return preview->acquire_gpu_present_lease(width, height);
    };
    services.wait_for_gpu_presents = [preview](std::chrono::steady_clock::time_point deadline) {
        if (preview) preview->wait_for_gpu_presents(0, deadline);
    };
    services.render = [frames](const RenderJob& job, std::optional<preview::GpuPresentLease> lease) -> RenderOutcome {
        if (!frames) return ms::MltSessionError::worker_stopped();
        return render_on_session(*frames, job, std::move(lease));
    };
    services.request_is_current = [](const mlt_cache::CurrentCheck& check) {
        return mlt_cache::request_is_current(check);
    };
    services.store_frame = [](const StoreRequest& store, SharedBgraFrame frame) {
        mlt_cache::spawn_store_frame(store.app, store.stamp, store.key, std::move(frame), store.cancel);
    };
    services.store_superseded = [](const StoreRequest& store, SharedBgraFrame frame) {
        mlt_cache::spawn_store_superseded_frame(store.app, store.stamp, store.key, std::move(frame));
    };
    services.paint = [](mlt_paint::MltPaintRequest paint) { return mlt_paint::paint_if_current(std::move(paint)); };
    services.paint_gpu = [](GpuPaintRequest paint) { return paint_gpu_frame_if_current(std::move(paint)); };
    services.publish = [](presented::PresentedProgramFrame frame) {
        presented::publish_presented_program_frame(std::move(frame));
    };
    services.record = [state = request.app_state, request_start, lookup_start, time = request.time](
                          std::string_view label) {
        if (state) record_scrub_submit_with_pts(*state, label, request_start, std::nullopt, false, time);
        trace_metal_scrub(request_start, lookup_start, time);
    };
    return services;
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
