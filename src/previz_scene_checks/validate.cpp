#include "previz_scene_checks/validate.hpp"

#include <cmath>
#include <fmt/format.h>

#include "previz_scene_checks/checks.hpp"
#include "previz_scene_checks/validate_sections.hpp"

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

Result<void> validate(const Scene& scene) {
    // The cut rules, the vehicle mounts, the piece builder's rules, the
    // effect and light rules and the shot pages' own reading belong to the
    // elements that own them and join this walk where they stand.
    if (scene.version != 1) return check(false, fmt::format("scene version {} is not 1", scene.version));
    if (!sections::above_0_at_most(scene.fps, kMaxFps)) {
        return check(false, fmt::format("fps {} must be above 0 and at most 240", scene.fps));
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
        if (auto ok = sections::check_actor(actor, ids); !ok) return ok;
    }
    for (const Camera& camera : scene.cameras) {
        if (auto ok = sections::check_camera(camera, ids); !ok) return ok;
    }
    for (const Effect& effect : scene.effects) {
        if (auto ok = check_id(effect.id(), ids.seen); !ok) return ok;
        const auto source = effect.value.find("source");
        if (source != effect.value.end() && !source->is_null() &&
            !(source->is_string() && ids.pieces.contains(source->get<std::string>()))) {
            return sections::refuse(effect.id(), "effect source must be a set piece id");
        }
    }
    for (const Light& light : scene.lights) {
        if (auto ok = check_id(light.id(), ids.seen); !ok) return ok;
    }
    return {};
}

}  // namespace tavik::previz_scene::checks
