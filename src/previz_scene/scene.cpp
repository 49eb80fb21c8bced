// The scene document's codec, compiled once.

#include "previz_scene/scene.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Scene);
