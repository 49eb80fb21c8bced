#pragma once
// A named camera move (pan, orbit, dolly-zoom, handheld, track, …) that a
// scene edit applies to one camera, replacing its marks with those of the
// move. The record is only read (from a scene edit).

#include <optional>
#include <string>

#include "base/error.hpp"
#include "previz_scene/camera.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_camera_presets {

struct CameraPreset {
    std::string camera;  // the id of the camera it is for
    std::string kind;    // the move
    previz_scene::Vec3 position{};
    previz_scene::Vec3 target{};
    double focal = 0;  // millimetres, at the start of the move
    std::optional<double> degrees;
    std::optional<double> roll;
    friend bool operator==(const CameraPreset&, const CameraPreset&) = default;
};

// Replaces the camera's marks with the move's: one mark per sampled key
// (a "handheld" keeps its starting pose in one mark, a "track" one mark
// following the subject the camera framed or aimed at). EditRejected with
// the move's own refusal, a roll beyond ±90° or a track with nothing to
// follow; the camera is then left as it was.
Result<void> apply(previz_scene::Camera& camera, CameraPreset preset, double fps);

}  // namespace tavik::previz_camera_presets

template <>
struct tavik::json::Codec<tavik::previz_camera_presets::CameraPreset>
    : tavik::json::Record<tavik::previz_camera_presets::CameraPreset, "CameraPreset", tavik::json::strict> {
    using M = tavik::previz_camera_presets::CameraPreset;
    static constexpr auto fields = std::tuple{
        field<"camera">(&M::camera),
        field<"kind">(&M::kind),
        field<"position">(&M::position),
        field<"target">(&M::target),
        field<"focal">(&M::focal),
        field<"degrees">(&M::degrees).with_default().skip_if_absent(),
        field<"roll">(&M::roll).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN_FROM_VALUES(tavik::previz_camera_presets::CameraPreset);
