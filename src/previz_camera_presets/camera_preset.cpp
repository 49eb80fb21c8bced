#include "previz_camera_presets/camera_preset.hpp"

#include <cmath>

#include "previz_camera_path/camera_path.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE_FROM_VALUES(tavik::previz_camera_presets::CameraPreset);

namespace tavik::previz_camera_presets {

namespace {

using previz_scene::CameraMark;
using previz_scene::CameraMove;
using previz_scene::Framing;

Result<void> preset_refused(std::string message) {
    return std::unexpected(TavikError::edit_rejected(std::move(message)));
}

// What a tracking mark follows: the first framing among the marks, else
// the first aim framed at medium size.
std::optional<Framing> followed(const previz_scene::Camera& camera) {
    for (const CameraMark& mark : camera.marks) {
        if (mark.frame) return *mark.frame;
    }
    for (const CameraMark& mark : camera.marks) {
        if (mark.aim) {
            Framing frame;
            frame.subject = *mark.aim;
            frame.size = previz_scene::ShotSize::Medium;
            return frame;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<void> apply(previz_scene::Camera& camera, CameraPreset preset, double fps) {
    // Handheld and tracking shots are checked like a crane: no turn, and a
    // clock and pose that make a move.
    const bool handheld = preset.kind == "handheld";
    const bool track = preset.kind == "track";
    const std::string_view path_kind = handheld || track ? std::string_view("crane") : std::string_view(preset.kind);
    const previz_camera_path::CameraPose pose{preset.position, preset.target, preset.focal};
    auto keys = previz_camera_path::camera_path(path_kind, pose, preset.degrees, camera.in, camera.out, fps);
    if (!keys) return preset_refused(std::move(keys.error()));
    if (preset.roll && !(std::fabs(*preset.roll) <= 90.0)) return preset_refused("roll must be -90 to 90 degrees");
    std::vector<CameraMark> marks;
    if (track) {
        std::optional<Framing> frame = followed(camera);
        if (!frame) return preset_refused("Tracking needs an actor framed or aimed at by this camera");
        CameraMark mark;
        mark.t = camera.in;
        mark.frame = std::move(frame);
        mark.move = CameraMove::Track;
        mark.roll = preset.roll;
        marks.push_back(std::move(mark));
    } else if (handheld) {
        CameraMark mark;
        mark.t = keys->front().t;
        mark.position = preset.position;
        mark.target = preset.target;
        mark.focal = preset.focal;
        mark.roll = preset.roll;
        mark.move = CameraMove::Handheld;
        marks.push_back(std::move(mark));
    } else {
        marks.reserve(keys->size());
        for (const previz_camera_path::CameraKey& key : *keys) {
            CameraMark mark;
            mark.t = key.t;
            mark.position = key.position;
            mark.target = key.target;
            mark.focal = key.focal;
            mark.roll = preset.roll;
            marks.push_back(std::move(mark));
        }
    }
    camera.marks = std::move(marks);
    return {};
}

}  // namespace tavik::previz_camera_presets
