// The cameras' codecs, compiled once.

#include "previz_scene/camera.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Framing);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Sensor);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::CameraMark);
TAVIK_JSON_INSTANTIATE(tavik::previz_scene::Camera);
