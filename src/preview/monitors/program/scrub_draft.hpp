#pragma once
// The draft follower: while the Program monitor is scrubbed fast over plain
// media or played backwards, the playback lane's software decoder walks
// towards the playhead and what it decodes on the way is painted at once.
// One follower runs at a time, a blocking task that holds the lane's lock
// for its whole run; every scrub request only re-aims it through `FOLLOW`.
//
//   if (lane_follows(app, input, proxy_mode, time)) {
//       arm_follower(target);          // re-aims a running follower
//       spawn_follower_if_idle(app);   // or starts one
//   }
//
// The follower's reach into the application goes through
// `FollowerServices`, so tests drive it with their own lane, scheduler and
// painter.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "preview/monitors/program/playback/hw_lane.hpp"
#include "preview/monitors/program/scrub_draft_reverse.hpp"
#include "preview/monitors/program/scrub_draft_types.hpp"
#include "preview/monitors/program/scrub_fast.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class PreviewScheduler;
}
namespace tavik::mlt {
class RenderGates;
}

namespace tavik::commands::metal_preview::program::scrub_draft {

using Clock = std::chrono::steady_clock;
namespace hw_lane = playback::hw_lane;

// ---- the MLT scrub path's calls ----------------------------------------------

// Whether the draft lane can serve the scrub input's sequence at `time`:
// the sequence exists, the render runtime is there and a raw draft source
// is found with the proxy flag.
bool lane_follows(platform::AppHandle& app, const scrub_fast::ScrubInputView& input, bool proxy_mode, double time);

// Stamps the target with a new generation and makes it the current one;
// true when a follower is running or painted less than 300 ms ago.
bool arm_follower(FollowTarget target);
bool arm_follower_in(FollowCell& cell, FollowTarget target, Clock::time_point now);

// Starts `run_follower(app)` on the blocking pool unless one is running.
void spawn_follower_if_idle(platform::AppHandle& app);

// ---- the worker --------------------------------------------------------------

struct FollowerServices {
    tavik::preview::PreviewScheduler* scheduler = nullptr;
    // The foreground hold the worker raises for its run; none in tests.
    mlt::RenderGates* gates = nullptr;
    hw_lane::LaneCell* lane = nullptr;
    FollowCell* follow = nullptr;
    // One lane operation; the caller holds the lane's lock.
    std::function<hw_lane::FollowStep(hw_lane::HwPlaybackLane& lane, const hw_lane::FollowRequest& request)> step;
    // The follow paint: painted, false for not painted and for errors.
    std::function<bool(const FollowPaint& paint)> paint;
    // The Program picture at `time` was painted for `target` under `label`:
    // publish the picture, record the submission.
    std::function<void(const FollowTarget& target, double time, std::string_view label)> painted;
    // The reverse presenter's thread; none when it cannot be started.
    std::function<std::unique_ptr<reverse::Presenter>(reverse::PresenterServices services)> start_presenter;
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // "[follow] …" lines on standard error; each null when its switch is off.
    std::function<void(const std::string& line)> diagnostic;
    std::function<void(const std::string& line)> trace;
};

// The application's services; none without a preview state.
std::optional<FollowerServices> app_follower_services(platform::AppHandle& app);

// The worker of `spawn_follower_if_idle`.
void run_follower(platform::AppHandle& app);
// Its loop, holding the lane's lock; the caller owns the running mark.
void run_follower_with(const FollowerServices& services);

// Paints a frame decoded on the way with the newest target's tokens.
bool paint_path_frame(const FollowerServices& services, const FollowTarget& target, hw_lane::LaneFrame frame,
                      hw_lane::Grade grade, double time);

// True once nothing will re-aim the follower at a newer request.
bool superseded_for_good(const FollowerServices& services, const FollowTarget& target);

// The fit of a lane frame into the output size: none when either size has
// a zero side or the aspects already agree.
std::optional<std::pair<std::uint32_t, std::uint32_t>> fit_for(std::uint32_t frame_width,
                                                                std::uint32_t frame_height,
                                                                std::uint32_t output_width,
                                                                std::uint32_t output_height);

// Milliseconds since the follower diagnostics clock was first read.
double diag_ms();
// TAVIK_FOLLOW_TRACE is exactly "1"; read once per process.
bool follow_trace_enabled();
bool follow_trace_value_enabled(const char* value);

}  // namespace tavik::commands::metal_preview::program::scrub_draft
