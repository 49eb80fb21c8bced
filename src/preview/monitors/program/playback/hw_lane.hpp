#pragma once
// The hardware decode lane: while the program monitor is scrubbed over a
// time whose picture is one clip showing its source file unchanged, the
// picture comes from decoding that file directly at a reduced size instead
// of rendering the program graph. Forward the lane walks its decoder frame
// by frame and seeks only when the target is far off; backward, where a
// decoder cannot step, it decodes windows below the target ahead of need
// into its frame memory.
//
//   auto lane = LANE.lock();
//   FollowStep step = lane->follow(services, request);   // one decoder operation
//   if (step.kind == FollowStep::Kind::Frame) …present step.frame with lane->grade…
//
// The playback thread takes the same lock every tick and holds it while it
// renders, so playback ticks and lane steps never overlap.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "preview/monitors/program/playback/hw_lane/frame_memory.hpp"
#include "preview/monitors/program/playback/hw_lane/lane_decoder.hpp"
#include "preview/monitors/program/playback/hw_lane/playback_decoder.hpp"
#include "mlt_engine/keyframe_index.hpp"

namespace tavik::mlt_engine {
struct RawSource;
}

namespace tavik::preview {
struct ProgramColorGrade;
}

namespace tavik::commands::metal_preview::program::playback::hw_lane {

using Grade = std::shared_ptr<const preview::ProgramColorGrade>;
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kOpenTimeout{10};
inline constexpr std::chrono::seconds kRestDuration{5};

// The raw source resolved for one request, with the request it answers.
struct LaneSource {
    std::filesystem::path source_path;
    std::string sequence_id;
    std::uint64_t revision = 0;
    double time = 0;            // timeline seconds, compared exactly
    std::uint64_t target = 0;   // source pts of `time`
    double frame_duration = 0;  // microseconds
    Grade grade;
    double clip_start = 0;     // timeline seconds
    double source_offset = 0;  // source seconds at the clip start
    double speed = 1;
    bool capture = false;

    // The source pts a timeline time maps to.
    std::uint64_t pts_at(double timeline_secs) const;
};

// The frame duration of a source frame rate in microseconds; rates of 1 or
// less (or not finite) count as 30 frames per second.
double frame_duration_for(double fps);

// The lane source of a raw source resolved at `time` for the request.
LaneSource lane_source_from(const mlt_engine::RawSource& raw, std::string sequence_id, std::uint64_t revision,
                            double time, bool capture);

// Where the caller's current direction of travel began.
struct FollowOrigin {
    double time = 0;  // timeline seconds
    bool forward = true;
    bool due = false;  // the caller's last presentation is at least 30 ms old
};

struct FollowRequest {
    std::string sequence_id;
    std::uint64_t revision = 0;
    bool capture = false;
    double time = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool forward = true;
    std::optional<std::uint64_t> last_shown;
    std::optional<FollowOrigin> origin;
    bool back_scrub = false;
};

struct FollowStep {
    enum class Kind : std::uint8_t {
        Frame,        // the frame for the target
        Progress,     // a frame on the way, worth showing now
        Stepped,      // one decoder operation, nothing new to show; call again
        Idle,         // nothing to do until the target moves
        Unavailable,  // the lane cannot serve this target now
    };
    Kind kind = Kind::Idle;
    std::uint64_t pts = 0;  // Frame and Progress
    LaneFrame frame;        // Frame and Progress

    static FollowStep shows(Kind kind, std::uint64_t pts, LaneFrame frame) { return {kind, pts, std::move(frame)}; }
    static FollowStep just(Kind kind) { return {kind, 0, nullptr}; }
};

// Resolves the raw source of one captured frame input at a timeline time.
using SourceResolver = std::function<std::optional<mlt_engine::RawSource>(double time)>;

// What the lane asks of the rest of the application.
struct LaneServices {
    // Captures the frame input of the sequence (its parsed UUID in text) with
    // the capture flag, blocking until done; none when it fails or gives no
    // input.
    std::function<std::optional<SourceResolver>(const std::string& sequence_uuid, bool capture)> capture;
    std::function<bool()> has_runtime;
    std::function<std::expected<std::unique_ptr<PlaybackDecoder>, std::string>(const std::filesystem::path& path)>
        open_decoder;
    std::function<mlt_engine::KeyframeLookup(const std::filesystem::path& path)> keyframes;
    // The timeline time of the picture on the program monitor, when known.
    std::function<std::optional<double>()> picture_time;
    std::function<Clock::time_point()> now;
    // The warning event of a rest.
    std::function<void(const std::string& message)> warn;
    // A "[follow] " line; null when diagnostics are off.
    std::function<void(const std::string& line)> diagnostic;
    std::uint64_t memory_cap = 0;  // 0: the process budget
};

class HwPlaybackLane {
public:
    // One decoder operation at most. The caller holds the lane's lock.
    FollowStep follow(const LaneServices& services, const FollowRequest& request);

    // "last=… walking_to=… shown=… fill=… memory_mb=…", or "no decoder".
    std::string trace_state() const;

    std::optional<LaneDecoder> decoder;
    std::optional<LaneSource> source;
    // The last captured frame input and the request it was captured for.
    struct Snapshot {
        std::string sequence_id;
        std::uint64_t revision = 0;
        bool capture = false;
        SourceResolver resolve;
    };
    std::optional<Snapshot> snapshot;
    std::optional<Clock::time_point> resting_until;
    Grade grade;  // of the latest servable request; applied when presenting

private:
    struct Call;

    void rest(const Call& call, const std::string& reason);
    FollowStep forward_step(Call& call);
    FollowStep backward_step(Call& call);
    FollowStep back_scrub_step(Call& call);
    void prefetch_below(Call& call);
    FollowStep decode_step(Call& call);
    FollowStep seek_then_walk(Call& call, bool behind_decoder);
    std::optional<FollowStep> step_fill(Call& call);
    FollowStep step_fill_or_idle(Call& call);
    void start_fill(Call& call, std::uint64_t end, std::optional<std::uint64_t> keyframe, std::uint32_t stride,
                    double span);
    std::optional<std::uint64_t> keyframe_at_or_before(Call& call, std::uint64_t pts);
};

// The decode size for a sequence of width × height within a panel bound
// (maximum width, maximum height): never larger than the sequence, even
// sides of at least 2.
std::pair<std::uint32_t, std::uint32_t> lane_frame_size(
    std::uint32_t width, std::uint32_t height, std::optional<std::pair<std::uint32_t, std::uint32_t>> bound);

// The process's one lane behind its lock.
class LaneCell {
public:
    class Held {
    public:
        Held(std::unique_lock<std::mutex> lock, HwPlaybackLane& lane) : lock_(std::move(lock)), lane_(&lane) {}
        HwPlaybackLane& operator*() const { return *lane_; }
        HwPlaybackLane* operator->() const { return lane_; }

    private:
        std::unique_lock<std::mutex> lock_;
        HwPlaybackLane* lane_;
    };

    // A holder that failed leaves the lane usable: its state is only a
    // decoder position that the next follow corrects.
    Held lock() { return Held(std::unique_lock(mutex_), lane_); }

private:
    std::mutex mutex_;
    HwPlaybackLane lane_;
};

extern LaneCell LANE;

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
