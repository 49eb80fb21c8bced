#pragma once
// The decoder operations the hardware decode lane drives: the module's
// FFmpeg playback decoder in the program, a scripted stand-in in tests.
// Errors are the decoder's display text; an end of source contains
// "no frame".

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::metal_preview::program::playback::hw_lane {

// A decoded frame: its presentation time (microseconds) and BGRA pixels.
struct DecodedPixels {
    std::int64_t pts_us = 0;
    std::vector<std::uint8_t> bgra;
};

class PlaybackDecoder {
public:
    virtual ~PlaybackDecoder() = default;
    // To the keyframe at or before `position_ms`.
    virtual std::expected<void, std::string> seek_ms(std::uint32_t position_ms, std::chrono::nanoseconds timeout) = 0;
    virtual std::expected<DecodedPixels, std::string> next_frame_bgra(std::uint32_t width, std::uint32_t height,
                                                                      std::chrono::nanoseconds timeout) = 0;
    // One frame on without converting pixels; frames nothing refers to may
    // be dropped, so the time may jump by more than one frame.
    virtual std::expected<std::int64_t, std::string> skip_frame(std::chrono::nanoseconds timeout) = 0;
    // Exactly the next frame, without converting pixels.
    virtual std::expected<std::int64_t, std::string> skip_frame_keeping_all(std::chrono::nanoseconds timeout) = 0;
};

// Opens the runtime's playback decoder on `path`.
std::expected<std::unique_ptr<PlaybackDecoder>, std::string> open_draft_playback_decoder(
    const mlt::MltRuntime& runtime, const std::filesystem::path& path, std::chrono::nanoseconds timeout);

// An error text that says the source has no further frame.
bool is_end_of_source(const std::string& error);

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
