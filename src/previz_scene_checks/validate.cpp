#include "previz_scene_checks/validate.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "previz_scene_checks/checks.hpp"
#include "previz_scene_checks/validate_sections.hpp"
#include "previz_cuts/cuts_validate.hpp"
#include "previz_scene_checks/scene_limits.hpp"
#include "previz_shot/scene_header.hpp"

namespace tavik::previz_scene::checks {

namespace sections {

Result<void> refuse(std::string_view owner, std::string_view rest) {
    return check(false, std::string(owner) + ": " + std::string(rest));
}

SceneIds scene_ids(const Scene& scene) {
    SceneIds ids;
    for (const Actor& actor : scene.actors) ids.actors.insert(actor.id);
    for (const SetPiece& piece : scene.set) {
        ids.pieces.insert(piece.id);
        if (piece.kind == PieceKind::Door) ids.doors.insert(piece.id);
        if (piece.marks && !piece.marks->empty()) ids.moving.insert(piece.id);
    }
    return ids;
}

}  // namespace sections

namespace {

constexpr std::size_t kMaxLights = 32;
constexpr std::size_t kMaxShadowCasters = 8;
constexpr std::size_t kMaxKeyLights = 1;

Result<void> check_effects(const Scene& scene, sections::SceneIds& ids) {
    auto limits = read_limits(builtin_limits_text());
    if (!limits) return std::unexpected(std::move(limits.error()));
    if (scene.effects.size() > limits->max_effects) {
        return check(false, fmt::format("a scene holds at most {} effect emitters", limits->max_effects));
    }
    std::vector<std::uint64_t> budgets;
    budgets.reserve(scene.effects.size());
    for (const Effect& effect : scene.effects) {
        if (auto ok = check_id(effect.id, ids.seen); !ok) return ok;
        if (auto ok = check_name(effect.id, effect.name); !ok) return ok;
        if (effect.source && !ids.pieces.contains(*effect.source)) {
            return sections::refuse(effect.id, "effect source must be a set piece id");
        }
        auto budget = previz_effects::validate(effect);
        if (!budget) return std::unexpected(std::move(budget.error()));
        budgets.push_back(*budget);
    }
    return previz_effects::check_live_limits(scene.effects, budgets);
}

Result<void> check_lights(const Scene& scene, sections::SceneIds& ids) {
    std::size_t casters = 0;
    std::size_t keys = 0;
    for (const Light& light : scene.lights) {
        casters += previz_lights::casts_shadow(light) ? 1 : 0;
        keys += previz_lights::is_key_light(light) ? 1 : 0;
    }
    if (auto ok = check(scene.lights.size() <= kMaxLights, "a scene supports at most 32 authored lights"); !ok) {
        return ok;
    }
    if (auto ok = check(casters <= kMaxShadowCasters,
                        "at most 8 authored lights cast shadows; set shadow false on the rest (a practical or a fill "
                        "needs none)");
        !ok) {
        return ok;
    }
    if (auto ok = check(keys <= kMaxKeyLights, "only one authored light can be the key"); !ok) return ok;
    for (const Light& light : scene.lights) {
        if (auto ok = check_id(light.id, ids.seen); !ok) return ok;
        if (auto ok = check_name(light.id, light.name); !ok) return ok;
        if (auto ok = previz_lights::validate(light); !ok) return ok;
    }
    return {};
}

// The shot pages read the scene from its own text; reading it here, the
// same way, keeps a scene that cannot be shot from ever being written.
Result<void> check_shot_reading(const Scene& scene) {
    auto text = json::to_text(scene, kSceneCompact);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    auto read = previz_shot::check_scene_document(*text);
    if (read) return {};
    if (const auto* invalid = std::get_if<previz_shot::PrevizShotError::Invalid>(&read.error().kind)) {
        return check(false, invalid->message);
    }
    return std::unexpected(read.error().to_tavik_error());
}

}  // namespace

Result<void> validate(const Scene& scene) {
    std::vector<std::string> camera_ids;
    camera_ids.reserve(scene.cameras.size());
    for (const Camera& camera : scene.cameras) camera_ids.push_back(camera.id);
    if (auto ok = cuts::validate(scene.camera_cuts, camera_ids, scene.fps); !ok) return ok;
    if (scene.version != 1) return check(false, fmt::format("scene version {} is not 1", scene.version));
    if (!sections::above_0_at_most(scene.fps, kMaxFps)) {
        return check(false, "fps " + previz_shot::number_text(scene.fps) + " must be above 0 and at most 240");
    }
    if (auto ok = check_name("scene", scene.name); !ok) return ok;
    sections::SceneIds ids = sections::scene_ids(scene);
    for (const MadePiece& made : scene.made) {
        if (auto ok = sections::check_made(made, ids); !ok) return ok;
    }
    for (const SetPiece& piece : scene.set) {
        if (auto ok = sections::check_set_piece(piece, ids); !ok) return ok;
    }
    for (const Actor& actor : scene.actors) {
        if (auto ok = sections::check_actor(scene, actor, ids); !ok) return ok;
    }
    for (const Camera& camera : scene.cameras) {
        if (auto ok = sections::check_camera(camera, ids); !ok) return ok;
    }
    if (auto ok = check_effects(scene, ids); !ok) return ok;
    if (auto ok = check_lights(scene, ids); !ok) return ok;
    return check_shot_reading(scene);
}

}  // namespace tavik::previz_scene::checks
