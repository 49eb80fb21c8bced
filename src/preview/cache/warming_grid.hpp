#pragma once
// The frame grid arithmetic of cache warming: frames of times, five-second
// segments, the restore window, the frame size estimate and the capacity
// left on the volume, and the heavy (transition) frames of a sequence.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik::types {
struct Sequence;
}

namespace tavik::commands::cache {

inline constexpr double kSegmentSeconds = 5.0;
// Warming never takes the last 4 GiB of the volume that holds the frames.
inline constexpr std::uint64_t kDiskReserveBytes = 4294967296ull;
// The largest restore window, in frames.
inline constexpr std::uint32_t kRestoreWindowFrames = 16384;

struct FrameRate {
    std::uint32_t num = 0;
    std::uint32_t den = 0;
};

// ⌊t × num ÷ den + 0.000001⌋, saturated to [0, 2³² − 1].
std::uint32_t frame_of_time(double t, FrameRate rate);
// frame count × den ÷ num seconds (0 for a zero rate).
double duration_of(std::uint32_t frame_count, FrameRate rate);
// ⌈duration ÷ 5⌉, 0 for a zero or non-finite duration.
std::size_t segment_count(double duration);

struct FrameRange {
    std::uint32_t start = 0;  // first frame
    std::uint32_t end = 0;    // one past the last
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// The frames of segments 0 … count − 1.
std::vector<FrameRange> segment_grid(std::size_t count, std::uint32_t frame_count, FrameRate rate);

// width × height × 4 + 84, saturating.
std::uint64_t frame_size_estimate(std::uint32_t width, std::uint32_t height);

// Frames that fit: min(budget, available + min(used, budget)) less the
// reserve, over the frame size, at most the frame count.
std::uint64_t warming_capacity(std::uint64_t available, std::uint64_t used, std::uint64_t budget,
                               std::uint64_t frame_size, std::uint32_t frame_count);

// The frames around `centre` (at most n − 1) to restore: from the centre to
// the window's end, then from the window's start up to the centre.
std::vector<std::uint32_t> restore_window(std::uint32_t centre, std::uint32_t frame_count);

// Frames (below the frame count) inside a transition window of an enabled
// media clip on a video track; may repeat.
std::vector<std::uint32_t> transition_frames(const types::Sequence& sequence, FrameRate rate,
                                             std::uint32_t frame_count);

}  // namespace tavik::commands::cache
