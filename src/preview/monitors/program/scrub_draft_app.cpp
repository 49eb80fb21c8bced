// The draft follower in the running application: the process's lane, the
// Program scheduler, the follow paint of the Program monitor, the picture
// event and the submission record.

#include <cstdio>
#include <thread>

#include "preview/monitors/program/mlt_paint.hpp"
#include "preview/monitors/program/mlt_path/scrub_record.hpp"
#include "preview/monitors/program/playback/cache/foreground.hpp"
#include "preview/monitors/program/playback/hw_lane/app_services.hpp"
#include "preview/monitors/program/scrub_draft.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/program_picture.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::scrub_draft {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::program::scrub_draft";

void write_stderr(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// The presentation of a lane frame: fitted into the output size when the
// aspects differ, through the lane's grade when it has one.
std::optional<mlt_paint::SourcePresentation> presentation_of(const FollowPaint& paint) {
    if (!paint.fit && !paint.grade) return std::nullopt;
    mlt_paint::SourcePresentation presentation;
    presentation.color_grade = paint.grade;
    presentation.target_width = paint.fit ? paint.fit->first : paint.frame->width;
    presentation.target_height = paint.fit ? paint.fit->second : paint.frame->height;
    return presentation;
}

bool paint_on(state::app::AppState& app_state, tavik::preview::MetalPreviewState& preview, const FollowPaint& paint) {
    if (!paint.frame) return false;
    const mlt_paint::FollowPaintRequest follow{paint.request_id, paint.paint_token.value_or(0), paint.playback_epoch,
                                               paint.sequence_revision, paint.cache_epoch};
    const tavik::preview::BgraFrameRef frame{paint.frame->bytes.bytes(), paint.frame->width, paint.frame->height,
                                             static_cast<tavik::preview::DisplayColorSpace>(
                                                 paint.frame->display_color_space)};
    // A failed paint is dropped: the next lane frame tries again.
    return mlt_paint::paint_follow_frame(app_state, preview, follow, frame, presentation_of(paint), paint.time)
        .value_or(false);
}

}  // namespace

std::optional<FollowerServices> app_follower_services(platform::AppHandle& app) {
    std::shared_ptr<tavik::preview::MetalPreviewState> preview = app.managed().get<tavik::preview::MetalPreviewState>();
    std::shared_ptr<state::app::AppState> app_state = playback::cache::foreground_app_state(app);
    if (!preview || !app_state || !app.managed().get<mlt::MltRuntime>()) return std::nullopt;

    FollowerServices services;
    services.scheduler = &preview->scheduler();
    services.gates = &mlt::RenderGates::process();
    services.lane = &hw_lane::LANE;
    services.follow = &FOLLOW;
    platform::AppHandle* handle = &app;
    services.step = [handle](hw_lane::HwPlaybackLane& lane, const hw_lane::FollowRequest& request) {
        return hw_lane::follow(*handle, lane, request);
    };
    // The services outlive neither state: the worker's run holds both.
    services.paint = [app_state, preview](const FollowPaint& paint) { return paint_on(*app_state, *preview, paint); };
    services.painted = [handle, app_state](const FollowTarget& target, double time, std::string_view label) {
        tavik::preview::program_picture::record(time);
        tavik::preview::program_picture::publish(*handle);
        mlt_path::record_scrub_submit_with_pts(*app_state, label, target.armed_at, std::nullopt, false, time);
    };
    services.start_presenter = [](reverse::PresenterServices presenter) -> std::unique_ptr<reverse::Presenter> {
        std::string error;
        auto started = reverse::Presenter::spawn(std::move(presenter), &error);
        if (!started) log::warn(kLogTarget, "J presenter thread did not start", {{"error", error}});
        return started;
    };
    services.now = [] { return Clock::now(); };
    services.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    if (tavik::preview::scrub_diag_enabled()) services.diagnostic = write_stderr;
    if (follow_trace_enabled()) services.trace = write_stderr;
    return services;
}

}  // namespace tavik::commands::metal_preview::program::scrub_draft
