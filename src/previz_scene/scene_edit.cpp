#include "previz_scene/scene_edit.hpp"

#include <algorithm>
#include <set>

#include "previz_parts/fold_groups.hpp"
#include "previz_scene/edit_on_floor.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_scene_checks/validate.hpp"
#include "utils/debug_quote.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE_FROM_VALUES(tavik::previz_scene::SceneEdit);

namespace tavik::previz_scene::edit {

namespace {

const std::string& id_of(const SetPiece& v) { return v.id; }
const std::string& id_of(const Actor& v) { return v.id; }
const std::string& id_of(const Camera& v) { return v.id; }
const std::string& id_of(const MadePiece& v) { return v.id; }
const std::string& id_of(const Effect& v) { return v.id; }
const std::string& id_of(const Light& v) { return v.id; }

template <class T>
std::size_t remove_id(std::vector<T>& list, const std::string& id) {
    return std::erase_if(list, [&](const T& v) { return id_of(v) == id; });
}

// Each record takes the place of the one with its id, or goes at the end.
template <class T>
void put(std::vector<T>& list, const std::vector<T>& records) {
    for (const T& record : records) {
        auto at = std::find_if(list.begin(), list.end(), [&](const T& v) { return id_of(v) == id_of(record); });
        if (at != list.end()) {
            *at = record;
        } else {
            list.push_back(record);
        }
    }
}

Result<void> remove_all(Scene& scene, const std::vector<std::string>& ids) {
    std::set<std::string> removed;
    for (const std::string& id : ids) {
        const std::size_t n = remove_id(scene.made, id) + remove_id(scene.set, id) + remove_id(scene.actors, id) +
                              remove_id(scene.cameras, id) + remove_id(scene.effects, id) + remove_id(scene.lights, id);
        if (n == 0) {
            return std::unexpected(TavikError::edit_rejected("nothing in the scene has the id " + utils::debug_quoted(id)));
        }
        removed.insert(id);
    }
    if (!removed.empty()) {
        std::erase_if(scene.effects, [&](const Effect& e) { return e.source && removed.contains(*e.source); });
    }
    return {};
}

bool has_camera(const Scene& scene, const std::string& id) {
    return std::any_of(scene.cameras.begin(), scene.cameras.end(), [&](const Camera& c) { return c.id == id; });
}

// After removals without a new cut list: cuts of removed cameras go to the
// first camera left, unless no cut still names a camera of the scene.
void repair_cuts(Scene& scene) {
    const bool any_live = std::any_of(scene.camera_cuts.begin(), scene.camera_cuts.end(),
                                      [&](const CameraCut& c) { return has_camera(scene, c.camera_id); });
    if (scene.cameras.empty() || !any_live) {
        scene.camera_cuts.clear();
        return;
    }
    for (CameraCut& cut : scene.camera_cuts) {
        if (!has_camera(scene, cut.camera_id)) cut.camera_id = scene.cameras.front().id;
    }
}

}  // namespace

Result<Scene> apply(Scene scene, const SceneEdit& edit) {
    if (auto ok = remove_all(scene, edit.remove); !ok) return std::unexpected(std::move(ok.error()));
    for (const SetPiece& piece : edit.set) {
        if (auto ok = check_on_floor(piece); !ok) return std::unexpected(std::move(ok.error()));
    }
    put(scene.set, edit.set);
    put(scene.actors, edit.actors);
    put(scene.cameras, edit.cameras);
    if (edit.camera_cuts) {
        scene.camera_cuts = *edit.camera_cuts;
        for (CameraCut& cut : scene.camera_cuts) {
            cut.start_sec = snap_to_frame(cut.start_sec, scene.fps);
            cut.end_sec = snap_to_frame(cut.end_sec, scene.fps);
        }
    } else if (!edit.remove.empty()) {
        repair_cuts(scene);
    }
    put(scene.effects, edit.effects);
    put(scene.lights, edit.lights);
    put(scene.made, edit.made);
    scene.set = previz_parts::fold_groups(std::move(scene.set));
    for (const CameraPreset& preset : edit.camera_presets) {
        auto camera = std::find_if(scene.cameras.begin(), scene.cameras.end(),
                                   [&](const Camera& c) { return c.id == preset.camera; });
        if (camera == scene.cameras.end()) {
            return std::unexpected(
                TavikError::edit_rejected("no camera " + utils::debug_quoted(preset.camera) + " for this preset"));
        }
        if (auto ok = previz_camera_presets::apply(*camera, preset, scene.fps); !ok) {
            return std::unexpected(std::move(ok.error()));
        }
    }
    if (auto ok = checks::validate(scene); !ok) return std::unexpected(std::move(ok.error()));
    return scene;
}

}  // namespace tavik::previz_scene::edit
