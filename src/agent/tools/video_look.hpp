#pragma once
// What a look at a video shows: the moments (spread evenly, or placed
// where the picture changes), one still frame per moment from the render
// engine, and, for several moments, contact sheets of at most ten labelled
// tiles. The pictures are left for the caller.
//
//   auto moments = video_look::look_times(60.0, std::nullopt, std::nullopt);  // 20 spread moments
//   auto sizes = video_look::sheet_sizes(moments.size());                     // {10, 10}
//   auto looking = video_look::video_look({app, state}, "/m/a.mp4", 60, 25, std::nullopt, std::nullopt);
//   Result<std::vector<video_look::LookSource>> sources = co_await std::move(looking);

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::video_look {

inline constexpr std::size_t kMaxMoments = 30;
inline constexpr std::size_t kMaxTilesPerSheet = 10;

// The number of evenly spread moments of a video of that length: one per
// three seconds (halves away from zero), at least 8 and at most 30; 8 when
// the length is not a finite number.
std::size_t spread_count(double duration);

// The moments to look at, ascending, none within 0.01 s of the one kept
// before it, at most 30: the finite `times` clamped into the video (when
// any remain), else `seconds` clamped, else the evenly spread default over
// [0, duration - 0.1].
std::vector<double> look_times(double duration, std::optional<double> seconds,
                               std::optional<std::span<const double>> times);

// The tiles of each sheet for `count` frames: ceil(count / 10) sheets (at
// least one) of ceil(count / sheets) tiles, the last one holding the rest.
std::vector<std::size_t> sheet_sizes(std::size_t count);

// "HH:MM:SS:FF" counting frames at the rate rounded to a whole number (at
// least 1) when the rate is finite and above 0, else the seconds with two
// decimals and "s". The sign is dropped from a timecode.
std::string moment_label(double t, std::optional<double> fps);
std::vector<std::string> moment_labels(std::span<const double> moments, std::optional<double> fps);

// One picture to show and the moments it covers, in order.
struct LookSource {
    std::string path;
    std::vector<double> moments;
    friend bool operator==(const LookSource&, const LookSource&) = default;
};

inline constexpr std::string_view kLostSession = "this look lost its project session";
inline constexpr std::string_view kBusyWithPlayback =
    "The media frame is still busy with playback; pause playback and look again";

struct RetryTiming {
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(15);
    std::chrono::steady_clock::duration pause = std::chrono::milliseconds(100);
};

// Runs the extraction again, after a pause, while it answers RenderAborted
// (interactive playback took the frame path) and the deadline counted from
// the first attempt has not passed; then AgentToolRejected kBusyWithPlayback.
// Other errors and successes pass straight through.
using FrameExtraction = std::function<runtime::Task<Result<std::string>>()>;
runtime::Task<Result<std::string>> retry_aborted_look(FrameExtraction operation, RetryTiming timing = {});

// The calling window: the application holds the render engine, the
// thumbnail sessions and the project sessions; `state` is the window's.
struct VideoLookEnv {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::app::AppState> state;
    RetryTiming retry{};
};

// One extracted frame covering every moment, or one contact sheet per run
// of at most ten moments. Without `seconds` and `times` the spread moments
// are moved to where the picture changes (any failure of that keeps them).
// AgentToolRejected kLostSession when the window's project session is gone.
runtime::Task<Result<std::vector<LookSource>>> video_look(VideoLookEnv env, std::string path, double duration,
                                                          std::optional<double> fps, std::optional<double> seconds,
                                                          std::optional<std::vector<double>> times);

}  // namespace tavik::commands::agent_tools::video_look
