#include "previz_camera_presets/camera_preset.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE_FROM_VALUES(tavik::previz_camera_presets::CameraPreset);

namespace tavik::previz_camera_presets {

Result<void> apply(previz_scene::Camera& /*camera*/, const CameraPreset& /*preset*/, double /*fps*/) {
    return std::unexpected(TavikError::edit_rejected("camera presets are not built yet"));
}

}  // namespace tavik::previz_camera_presets
