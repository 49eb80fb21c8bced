#pragma once
// The 10 ms level envelope of the listening meter and the loud events found
// on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavik::commands::agent_tools::listen_events {

inline constexpr std::uint32_t kBlockFrames = 480;  // 10 ms at 48 kHz
inline constexpr float kSilentDb = -120.0F;

// One level (dB of the block's mean frame power, −120 for silence) and one
// sample peak per block of 480 frames, plus the block being filled.
struct Envelope {
    std::vector<float> db;
    std::vector<float> peak;
    double accumulator = 0.0;  // sum of per-frame mean squares
    std::uint32_t frames = 0;  // frames in the open block
    float block_peak = 0.0F;

    // One frame: its sum of squares over `channels` samples and its largest
    // magnitude. Closes the block at 480 frames.
    void add_frame(float sum_of_squares, std::uint32_t channels, float magnitude);
    // Closes a partial block with its own frame count (not diluted over
    // 480 frames); nothing when no frame is pending.
    void close_partial();
};

// An event over blocks [start, end).
struct EventSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const EventSpan&, const EventSpan&) = default;
};

// The element at index round((n − 1) × 0.1) of the values sorted ascending
// (total order); none for no values.
std::optional<float> percentile(std::span<const float> values);

// The loud events of the block levels, in time order: none under −60 dB,
// one over the loud part when the levels spread less than 8 dB, otherwise
// spans over a threshold with a 4 dB release and 4 blocks of hold, at
// least 2 blocks long.
std::vector<EventSpan> detect_events(std::span<const float> db);

// The power mean, in dB, of the levels of blocks [start, min(end, count))
// over all the spans; none when no block is counted or the mean is not
// above 1e−12.
std::optional<double> power_mean_db(std::span<const float> db, std::span<const EventSpan> spans);

}  // namespace tavik::commands::agent_tools::listen_events
