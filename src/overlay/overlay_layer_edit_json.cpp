// The codecs of "overlay_layer_edit_json.hpp", compiled once for the whole program.

#include "overlay_layer_edit_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::overlay_layer_edit::OverlayResolved);
TAVIK_JSON_INSTANTIATE(tavik::overlay_layer_edit::OverlayLayerState);
