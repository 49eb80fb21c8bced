#pragma once
// How the camera moves across one shot of a shot scan, measured on its grey
// scan pictures as one zoom about the centre plus one pan and tilt from the
// shot's first sample to its last, and said in a few words ("pushes in
// 12%", "pans left 8% of the width", "holds still: no zoom or pan").

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "agent/tools/look_shots.hpp"

namespace tavik::commands::agent_tools::shot_camera {

// Predicts the last picture from the first: content at p of the first is
// at c + zoom × (p − c) + (pan_x × width, pan_y × height) in the last.
struct Mapping {
    double zoom = 1;
    double pan_x = 0;
    double pan_y = 0;
};

struct CameraMove {
    struct Still {};
    struct Move {
        double zoom = 1;
        double pan_x = 0;
        double pan_y = 0;
    };
    // The picture changes, but no one zoom and pan explains it.
    struct Complex {};
    std::variant<Still, Move, Complex> kind;

    std::string said() const;
};

// The shot of a scan between two sample times (its first boundary's and
// the next one's); nothing for fewer than three samples or a picture too
// flat to show motion.
std::optional<CameraMove> shot_camera(const look_shots::Scan& luma, double start_sample_sec, double end_sample_sec);

CameraMove camera_move(std::span<const std::uint8_t> first, std::span<const std::uint8_t> last, std::uint32_t width,
                       std::uint32_t height);

// The mean prediction error of a mapping over every other pixel of the last
// picture; nothing when it moves more than half of them out of frame.
std::optional<double> cost(std::span<const std::uint8_t> first, std::span<const std::uint8_t> last, std::uint32_t width,
                           std::uint32_t height, const Mapping& mapping);

// The mean difference between neighbouring pixels.
double detail(std::span<const std::uint8_t> picture, std::uint32_t width, std::uint32_t height);

}  // namespace tavik::commands::agent_tools::shot_camera
