// The cameras' codecs, compiled once.

#include "previz_scene/camera.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Camera);
