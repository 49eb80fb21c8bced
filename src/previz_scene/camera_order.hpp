#pragma once
// The order in which the scene plan lists a scene's cameras: by the start
// of each camera's shot.

#include <vector>

#include "previz_scene/camera.hpp"

namespace tavik::previz_scene {

// `cameras` sorted by `in`, earliest first, stably (equal starts keep their
// scene order) under the total order of doubles, so -0 comes before +0 and
// a NaN never breaks the sort.
std::vector<Camera> camera_order(std::vector<Camera> cameras);

}  // namespace tavik::previz_scene
