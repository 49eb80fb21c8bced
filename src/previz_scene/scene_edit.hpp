#pragma once
// One batch of changes the scene editor page (or the agent's staging tool)
// makes to a scene: whole records to put in by id, a new cut list, camera
// presets to apply, and ids to take out. Read from the IPC payload's "edit"
// as an object or as an array of its nine fields; never written. Only
// "camera_cuts" keeps absent (and null: leave the cuts) apart from [] (no
// cuts); for every other list absent is empty and null is refused.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "previz_camera_presets/camera_preset.hpp"
#include "previz_scene/scene.hpp"

namespace tavik::previz_scene {

using previz_camera_presets::CameraPreset;

struct SceneEdit {
    std::vector<SetPiece> set;
    std::vector<Actor> actors;
    std::vector<Camera> cameras;
    std::optional<std::vector<CameraCut>> camera_cuts;
    std::vector<Effect> effects;
    std::vector<Light> lights;
    std::vector<CameraPreset> camera_presets;
    std::vector<MadePiece> made;
    std::vector<std::string> remove;
    friend bool operator==(const SceneEdit&, const SceneEdit&) = default;
};

namespace edit {

// The scene with the edit applied, whole or not at all: removals (every
// element of each id; an id that takes out nothing is refused), the floor
// check of the edit's set pieces, replacements by id in place or appended,
// the cut list (on the frame grid; after removals without a new list, cuts
// of removed cameras go to the first camera, or all go when none is cut to
// any more), grouped solids folded, camera presets, then validation.
Result<Scene> apply(Scene scene, const SceneEdit& edit);

}  // namespace edit

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::SceneEdit>
    : tavik::json::Record<tavik::previz_scene::SceneEdit, "SceneEdit", tavik::json::strict> {
    using M = tavik::previz_scene::SceneEdit;
    static constexpr auto fields = std::tuple{
        field<"set">(&M::set).with_default(),
        field<"actors">(&M::actors).with_default(),
        field<"cameras">(&M::cameras).with_default(),
        field<"camera_cuts">(&M::camera_cuts).with_default().skip_if_absent(),
        field<"effects">(&M::effects).with_default(),
        field<"lights">(&M::lights).with_default(),
        field<"camera_presets">(&M::camera_presets).with_default(),
        field<"made">(&M::made).with_default(),
        field<"remove">(&M::remove).with_default(),
    };
};

TAVIK_JSON_EXTERN_FROM_VALUES(tavik::previz_scene::SceneEdit);
