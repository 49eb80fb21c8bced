#pragma once
// The spatial group of a drawable layer: the quantised wire decoded back to
// floats by the same factors the renderer uses, so a live layer and the
// frame descriptor of the same instant agree to the last digit.
//
//   SpatialFloats s = decode_spatial_wire(wire);   // rotation 12.5 from 12500 mdeg

#include "preview/descriptor/spatial_transform_wire.hpp"

namespace tavik::preview::descriptor {

struct ActiveShapeLayer;

struct SpatialFloats {
    float rotation = 0;  // degrees
    float scale_x = 1;
    float scale_y = 1;
    float anchor_x = 0.5f;  // fractions of the layer
    float anchor_y = 0.5f;
    float translate_x = 0;  // fractions of the frame, from its centre
    float translate_y = 0;
    float crop_x = 0;
    float crop_y = 0;
    float crop_width = 1;
    float crop_height = 1;
    friend bool operator==(const SpatialFloats&, const SpatialFloats&) = default;
};

SpatialFloats decode_spatial_wire(const SpatialTransformWire& wire);

// Writes the group into a layer's spatial fields (a shape keeps no crop).
void apply_spatial(const SpatialFloats& spatial, ActiveTextLayer& layer);
void apply_spatial(const SpatialFloats& spatial, ActiveShapeLayer& layer);

}  // namespace tavik::preview::descriptor
