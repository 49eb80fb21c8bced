#pragma once
// The hardware decode lane's services in the running application: the MLT
// runtime's playback decoder and keyframe index, the program picture time,
// the scrub diagnostics switch, and a snapshot of the foreground window's
// project as the frame input that raw sources are resolved from.

#include "preview/monitors/program/playback/hw_lane.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::program::playback::hw_lane {

LaneServices app_lane_services(platform::AppHandle& app);

// `follow` with the application's services; the caller holds `LANE`.
FollowStep follow(platform::AppHandle& app, HwPlaybackLane& lane, const FollowRequest& request);

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
