#pragma once
// The values the draft follower and the reverse presenter share: the follow
// target the MLT scrub path aims them at, the process's follow state, and
// one paint of a lane frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "preview/monitors/program/playback/hw_lane/frame_memory.hpp"

namespace tavik::preview {
struct ProgramColorGrade;
}

namespace tavik::commands::metal_preview::program::scrub_draft {

using Clock = std::chrono::steady_clock;
using LaneFrame = playback::hw_lane::LaneFrame;
using Grade = std::shared_ptr<const tavik::preview::ProgramColorGrade>;

// What the MLT scrub path aims the follower at; shared read-only.
struct FollowTarget {
    std::string sequence_id;  // text form; the lane's key for the source
    Clock::time_point armed_at;
    double target_time = 0;         // timeline seconds
    std::uint64_t lane_version = 0;  // the sequence revision, as the lane gets it
    std::uint32_t lane_width = 0;    // the size the lane decodes at
    std::uint32_t lane_height = 0;
    std::uint32_t output_width = 0;  // the size of the painted Program frame
    std::uint32_t output_height = 0;
    std::uint64_t request_id = 0;
    std::uint64_t paint_token = 0;
    std::uint64_t playback_epoch = 0;  // the scheduler's, when armed
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
    std::uint64_t generation = 0;  // set by arm_follower
    bool lane_flag = false;        // passed to the lane unchanged
};
using SharedFollowTarget = std::shared_ptr<const FollowTarget>;

// The follow state of the process, behind one mutex held only for short
// reads and writes (never while decoding or painting).
class FollowCell {
public:
    struct Shared {
        SharedFollowTarget target;
        std::uint64_t generation = 0;
        std::optional<Clock::time_point> last_paint;
        bool running = false;
    };

    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(shared_);
    }

private:
    std::mutex mutex_;
    Shared shared_;
};

extern FollowCell FOLLOW;

// A follower paint that a recent paint keeps alive this long.
inline constexpr std::chrono::milliseconds kRecentPaint{300};

// One paint of a lane frame on the Program monitor.
struct FollowPaint {
    std::uint64_t request_id = 0;
    std::optional<std::uint64_t> paint_token;  // none for path frames
    std::uint64_t playback_epoch = 0;
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
    LaneFrame frame;
    Grade grade;
    // The size to fit into; none paints the frame at its own size.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> fit;
    double time = 0;  // the presentation time
};

}  // namespace tavik::commands::metal_preview::program::scrub_draft
