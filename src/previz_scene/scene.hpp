#pragma once
// The root record of a previz scene's "scene.json": its set pieces, actors,
// cameras, camera cuts, effects, lights and made props. Keys are snake_case
// here and camelCase in the nested records. "camera_cuts" is written even
// when empty; "effects", "lights" and "made" only when they hold something.
//
// The file form is the pretty text (two spaces, every array element on its
// own line, [] and {} on the key's line) with one newline added, produced
// by the keeping writer of the scene folders; the page receives the compact
// text; the agent's tools and the keeping writer work on the value form,
// whose objects list their keys sorted. A number that is not finite is
// written as null in all three (scene_text_form); the scene checks keep
// such numbers out of files.

#include <cstdint>
#include <string>
#include <vector>

#include "previz_cuts/camera_cut.hpp"
#include "previz_effects/effect.hpp"
#include "previz_lights/light.hpp"
#include "previz_scene/actor.hpp"
#include "previz_scene/camera.hpp"
#include "previz_scene/made_piece.hpp"
#include "previz_scene/set_piece.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_scene {

using previz_cuts::CameraCut;
using previz_effects::Effect;
using previz_lights::Light;

struct Scene {
    std::uint32_t version = 1;
    std::string id;
    std::string name;
    double fps = 0;
    std::vector<SetPiece> set;
    std::vector<Actor> actors;
    std::vector<Camera> cameras;
    std::vector<CameraCut> camera_cuts;
    std::vector<Effect> effects;
    std::vector<Light> lights;
    std::vector<MadePiece> made;
    friend bool operator==(const Scene&, const Scene&) = default;
};

// How every scene text is written: non-finite numbers as null.
inline constexpr json::TextForm kSceneCompact{.pretty = false, .non_finite_as_null = true};
inline constexpr json::TextForm kScenePretty{.pretty = true, .non_finite_as_null = true};

template <class T>
bool is_empty_list(const std::vector<T>& list) {
    return list.empty();
}

}  // namespace tavik::previz_scene

template <>
struct tavik::json::Codec<tavik::previz_scene::Scene>
    : tavik::json::Record<tavik::previz_scene::Scene, "Scene", tavik::json::strict> {
    using M = tavik::previz_scene::Scene;
    static constexpr auto fields = std::tuple{
        field<"version">(&M::version),
        field<"id">(&M::id),
        field<"name">(&M::name),
        field<"fps">(&M::fps),
        field<"set">(&M::set),
        field<"actors">(&M::actors),
        field<"cameras">(&M::cameras),
        field<"camera_cuts">(&M::camera_cuts).with_default(),
        field<"effects">(&M::effects).with_default().skip_if(&tavik::previz_scene::is_empty_list),
        field<"lights">(&M::lights).with_default().skip_if(&tavik::previz_scene::is_empty_list),
        field<"made">(&M::made).with_default().skip_if(&tavik::previz_scene::is_empty_list),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_scene::Scene);
