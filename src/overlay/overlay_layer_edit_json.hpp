#pragma once
// The JSON form of an overlay layer's state: keys in declaration order, all
// always written.

#include "overlay_layer_edit.hpp"
#include "overlay_layer_json.hpp"
#include "utils/json/json.hpp"

template <>
struct tavik::json::Codec<tavik::overlay_layer_edit::OverlayResolved>
    : tavik::json::Record<tavik::overlay_layer_edit::OverlayResolved, "OverlayResolved"> {
    using R = tavik::overlay_layer_edit::OverlayResolved;
    static constexpr auto fields = std::tuple{
        field<"anchor">(&R::anchor),
        field<"style">(&R::style),
        field<"layout">(&R::layout),
        field<"appear_tc">(&R::appear_tc),
        field<"width">(&R::width),
        field<"height">(&R::height),
        field<"duration_secs">(&R::duration_secs),
    };
};

template <>
struct tavik::json::Codec<tavik::overlay_layer_edit::OverlayLayerState>
    : tavik::json::Record<tavik::overlay_layer_edit::OverlayLayerState, "OverlayLayerState"> {
    using S = tavik::overlay_layer_edit::OverlayLayerState;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&S::media_id),
        field<"spec">(&S::spec),
        field<"resolved">(&S::resolved),
    };
};

// Compiled once, in overlay_layer_edit_json.cpp.
TAVIK_JSON_EXTERN(tavik::overlay_layer_edit::OverlayResolved);
TAVIK_JSON_EXTERN(tavik::overlay_layer_edit::OverlayLayerState);
