#pragma once
// The one judge of a whole previz scene: run on every scene read, before a
// new scene is written, after every edit and before a scene file is written
// by a text editor. It walks the scene in a fixed order (camera cuts,
// version, frame rate, name, then made props, set pieces, actors and
// cameras, each in list order, then effects with their per-frame load,
// lights, and last the shot pages' own reading of the scene's text) and
// answers the first broken rule, nearly always as EditRejected; elements
// open their sentence with their id and ": ". Ids share one namespace
// across every element kind.

#include "base/error.hpp"

namespace tavik::previz_scene {
struct Scene;
}

namespace tavik::previz_scene::checks {

inline constexpr double kMaxFps = 240.0;

Result<void> validate(const Scene& scene);

}  // namespace tavik::previz_scene::checks
