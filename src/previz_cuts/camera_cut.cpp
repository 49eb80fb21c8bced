// The camera cuts' codec, compiled once.

#include "previz_cuts/camera_cut.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_cuts::CameraCut);
