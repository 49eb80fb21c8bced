#pragma once
// One playback render of the program monitor: what it is asked, and what it
// did with the monitor.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavik::commands::metal_preview::program::playback {

struct PlaybackFrameArgs {
    std::uint64_t revision = 0;
    double position = 0;
    double rate = 1;
    std::uint64_t mode_epoch = 0;
    std::uint64_t surface_generation = 0;
    // The monitor shows `last_frame_index` of this run, on this surface.
    bool has_last_frame = false;
    std::optional<std::uint32_t> last_frame_index;
    // The caller knows the cache is behind the edit: decline rather than fail.
    bool stale = false;
    // Only find the frame index: nothing is painted, looked up or prefetched.
    bool locate_only = false;
};

struct PlaybackFrameOutcome {
    enum class Kind : std::uint8_t { Painted, Current, Held, Declined, Missing, Located };

    Kind kind = Kind::Missing;
    std::uint32_t frame_index = 0;                            // Painted, Held, Located
    std::chrono::steady_clock::time_point presented_at{};     // Painted

    static PlaybackFrameOutcome painted(std::uint32_t frame, std::chrono::steady_clock::time_point at) {
        return {Kind::Painted, frame, at};
    }
    static PlaybackFrameOutcome held(std::uint32_t frame) { return {Kind::Held, frame, {}}; }
    static PlaybackFrameOutcome located(std::uint32_t frame) { return {Kind::Located, frame, {}}; }
    static PlaybackFrameOutcome of(Kind kind) { return {kind, 0, {}}; }

    friend bool operator==(const PlaybackFrameOutcome&, const PlaybackFrameOutcome&) = default;
};

// "Painted { frame_index: 3, .. }", "Current", "Held(4)", "Declined", "Missing", "Located(5)".
std::string debug_text(const PlaybackFrameOutcome& outcome);

}  // namespace tavik::commands::metal_preview::program::playback
