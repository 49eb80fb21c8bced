#pragma once
// A named camera move (pan, orbit, dolly-zoom, …) that a scene edit applies
// to one camera, replacing its marks with those of the move. The record is
// only read (from a scene edit); applying it is not built yet, so every
// preset is refused rather than half-applied.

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

// EditRejected "camera presets are not built yet".
Result<void> apply(previz_scene::Camera& camera, const CameraPreset& preset, double fps);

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
