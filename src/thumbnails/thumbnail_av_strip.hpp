#pragma once
// Single frames of a media file decoded directly with FFmpeg, for thumbnails
// that need not wait for an MLT graph: the frame nearest each asked time
// within a tolerance, turned as the file's display matrix says, fitted into
// a box and delivered as BGRA.
//
// The file is read through our own I/O callbacks, never FFmpeg's file
// protocol: a source that stalls (a named pipe, a hung network mount) can
// then be given up at the deadline. FFmpeg's interrupt callback checks the
// same deadline between its own steps.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::commands::thumbnail {

// Straight BGRA, rows top down without padding (stride = width × 4).
struct StripFrame {
    std::vector<std::uint8_t> bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Where the picture lies in the file, in seconds from its start.
    double seconds = 0.0;
};

// Where a decoded pixel (x, y) lands on the display: x' = a·x + c·y and
// y' = b·x + d·y, each entry −1, 0 or 1 (quarter turns and mirror images).
struct Orientation {
    int a = 1;
    int b = 0;
    int c = 0;
    int d = 1;
    bool swaps_axes() const { return a == 0; }
    friend bool operator==(const Orientation&, const Orientation&) = default;
};

// The orientation of a 3×3 display matrix (16.16 fixed point, row major as
// FFmpeg stores it); identity for a matrix that is no quarter turn or mirror
// (a free rotation is not drawn).
Orientation orientation_from_display_matrix(std::span<const std::int32_t, 9> matrix);

// The frame as the display shows it.
StripFrame orient_frame(const StripFrame& frame, const Orientation& orientation);

// One BGRA frame per time, in order, each the first decoded picture no more
// than `tolerance` seconds before its time (and not more after it), turned by
// the file's display matrix and scaled down (never up) to fit
// max(max_width, 1) × max(max_height, 1). One demuxer and decoder serve all
// times; each time starts at the keyframe before it unless decoding on from
// the previous time is shorter. Negative times and tolerances count as 0;
// all frames or an error, never some. The failure text names the time and FFmpeg's or the
// system's error. Reading gives up at `deadline` (the failure then says it
// was interrupted). Blocking.
std::expected<std::vector<StripFrame>, std::string> decode_strip_frames(
    const std::string& path, std::span<const double> times, std::uint32_t max_width, std::uint32_t max_height,
    double tolerance,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace tavik::commands::thumbnail
