// The vehicle switches' codec, compiled once.

#include "previz_scene/vehicle.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_scene::UnderWay);
