#pragma once
// A camera move of a known kind sampled on whole shot frames: from a
// starting pose and the camera's time range, where the camera stands, looks
// and zooms at each key. Long ranges are sampled at evenly spread whole
// frames, so a move has at most 241 keys.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "previz_scene/piece_keys.hpp"

namespace tavik::previz_camera_path {

using previz_scene::Vec3;

inline constexpr std::size_t kMaxSteps = 240;

struct CameraPose {
    Vec3 position{};
    Vec3 target{};
    double focal = 0;  // millimetres
};

struct CameraKey {
    double t = 0;  // scene seconds, on a whole frame
    Vec3 position{};
    Vec3 target{};
    double focal = 0;
};

// The turning kinds' turn when none is given, or nothing for a kind that
// does not turn (or is not a kind).
std::optional<double> default_turn(std::string_view kind);

// The keys of the move, or the first broken rule as a plain sentence for
// the caller to wrap: an unknown kind, a turn where none belongs or out of
// -720..720 (or 0), a bad clock or pose, fewer than two whole frames
// between `in` and `out`, or a camera on its target.
std::expected<std::vector<CameraKey>, std::string> camera_path(std::string_view kind, const CameraPose& pose,
                                                              std::optional<double> degrees, double in, double out,
                                                              double fps);

}  // namespace tavik::previz_camera_path
