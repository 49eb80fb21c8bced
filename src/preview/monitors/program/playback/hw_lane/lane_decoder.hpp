#pragma once
// What the hardware decode lane keeps per opened source file: where the
// decoder stands, what was last shown, the backward fill window being
// decoded, and the frame memory of the source. Touched only by the holder
// of the lane's lock; the frame memory is shared with the reverse presenter.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "preview/monitors/program/playback/hw_lane/frame_memory.hpp"
#include "preview/monitors/program/playback/hw_lane/playback_decoder.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {

inline constexpr std::chrono::seconds kOperationTimeout{2};

// Frames from start up to end are being decoded in order while active.
struct FillWindow {
    bool active = false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const FillWindow&, const FillWindow&) = default;
};

// The last target the decoder ran past without producing it.
struct OvershootMarker {
    std::uint64_t target = 0;
    bool repeat = false;
    friend bool operator==(const OvershootMarker&, const OvershootMarker&) = default;
};

// Nothing, or a decoded (pts, frame); or the decoder's error text.
using FillStepResult = std::expected<std::optional<std::pair<std::uint64_t, LaneFrame>>, std::string>;

struct LaneDecoder {
    LaneDecoder(std::filesystem::path path, std::unique_ptr<PlaybackDecoder> opened, FrameMemory frame_memory)
        : source_path(std::move(path)), decoder(std::move(opened)), memory(std::move(frame_memory)) {}

    std::optional<std::uint64_t> last;        // none right after a seek
    std::optional<std::uint64_t> walking_to;
    std::optional<std::uint64_t> shown;
    FillWindow fill;
    double fill_frame_duration = 0;  // microseconds
    std::uint64_t next_keep = 0;     // a strided fill skips frames below it
    std::uint32_t stride = 1;
    std::filesystem::path source_path;
    std::unique_ptr<PlaybackDecoder> decoder;
    std::optional<OvershootMarker> overshoot;
    FrameMemory memory;
    double last_fill_span = 0;  // microseconds
    std::uint32_t back_stride = 1;

    // One decoder operation of the active fill: catch up to the window by
    // skips, skip between kept frames of a strided fill, or decode and
    // remember the next frame (answered with its pts) at width × height.
    FillStepResult fill_step(std::uint32_t width, std::uint32_t height, std::uint64_t target);
};

// A decoder time as a pts: negative times count as 0.
std::uint64_t pts_of(std::int64_t time_us);
// BGRA pixels as a shared frame of width × height, rows of 4 × width bytes.
LaneFrame wrap_frame(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height);

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
