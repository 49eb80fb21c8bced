// The codecs of "overlay_layer_json.hpp", compiled once for the whole program.

#include "overlay_layer_json.hpp"

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::overlay_layer::OverlayAnchor);
TAVIK_JSON_INSTANTIATE(tavik::overlay_layer::OverlayStyle);
TAVIK_JSON_INSTANTIATE(tavik::overlay_layer::OverlayLayout);
TAVIK_JSON_INSTANTIATE(tavik::overlay_layer::OverlayItem);
TAVIK_JSON_INSTANTIATE(tavik::overlay_layer::OverlayTextSpec);
TAVIK_JSON_INSTANTIATE(tavik::overlay_layer::CreateTextOverlayArgs);
TAVIK_JSON_INSTANTIATE(tavik::overlay_layer::OverlayLayerResult);
