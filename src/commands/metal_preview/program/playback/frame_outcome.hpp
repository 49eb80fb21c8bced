#pragma once
// What one playback render did with the program monitor.

#include <chrono>
#include <cstdint>
#include <string>

namespace tavik::commands::metal_preview::program::playback {

struct PlaybackFrameOutcome {
    enum class Kind : std::uint8_t { Painted, Current, Held, Declined, Missing };

    Kind kind = Kind::Missing;
    std::uint32_t frame_index = 0;                            // Painted, Held
    std::chrono::steady_clock::time_point presented_at{};     // Painted

    static PlaybackFrameOutcome painted(std::uint32_t frame, std::chrono::steady_clock::time_point at) {
        return {Kind::Painted, frame, at};
    }
    static PlaybackFrameOutcome held(std::uint32_t frame) { return {Kind::Held, frame, {}}; }
    static PlaybackFrameOutcome of(Kind kind) { return {kind, 0, {}}; }

    friend bool operator==(const PlaybackFrameOutcome&, const PlaybackFrameOutcome&) = default;
};

// "Painted { frame_index: 3, .. }", "Current", "Held(4)", "Declined", "Missing".
std::string debug_text(const PlaybackFrameOutcome& outcome);

}  // namespace tavik::commands::metal_preview::program::playback
