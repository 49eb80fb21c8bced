#pragma once
// The per-element sections of `validate`, with what they share: the id set
// every section adds to and the ids the cross references look up.

#include <set>
#include <string>

#include "base/error.hpp"
#include "previz_scene/scene.hpp"

namespace tavik::previz_scene::checks::sections {

struct SceneIds {
    std::set<std::string> seen;    // every id accepted so far
    std::set<std::string> actors;  // the scene's actors, known before any is checked
    std::set<std::string> pieces;  // the scene's set pieces
    std::set<std::string> doors;   // set pieces of kind door
    std::set<std::string> moving;  // set pieces with at least one mark
};

SceneIds scene_ids(const Scene& scene);

Result<void> check_made(const MadePiece& made, SceneIds& ids);
Result<void> check_set_piece(const SetPiece& piece, SceneIds& ids);
Result<void> check_actor(const Scene& scene, const Actor& actor, SceneIds& ids);
Result<void> check_camera(const Camera& camera, SceneIds& ids);

// Failures of these sections are EditRejected "<owner>: <rest>".
Result<void> refuse(std::string_view owner, std::string_view rest);

// Written so that a NaN fails every range.
inline bool within(double v, double low, double high) { return v >= low && v <= high; }
inline bool above_0_at_most(double v, double high) { return v > 0.0 && v <= high; }

}  // namespace tavik::previz_scene::checks::sections
