#include "preview/descriptor/spatial_floats.hpp"

#include "preview/descriptor/active_layer.hpp"
#include "preview/text_types.hpp"

namespace tavik::preview::descriptor {

SpatialFloats decode_spatial_wire(const SpatialTransformWire& wire) {
    // Divided in double: a quantised value above 2^24 is not exact in float.
    const auto q = [](double value, double unit) { return float(value / unit); };
    return SpatialFloats{
        .rotation = q(wire.rotation_mdeg, 1000),
        .scale_x = q(wire.scale_x_q, 10000),
        .scale_y = q(wire.scale_y_q, 10000),
        .anchor_x = q(wire.anchor_x_q, 10000),
        .anchor_y = q(wire.anchor_y_q, 10000),
        .translate_x = q(wire.translate_x_uv_q, 1000000),
        .translate_y = q(wire.translate_y_uv_q, 1000000),
        .crop_x = q(wire.crop_x_q, 10000),
        .crop_y = q(wire.crop_y_q, 10000),
        .crop_width = q(wire.crop_width_q, 10000),
        .crop_height = q(wire.crop_height_q, 10000),
    };
}

namespace {

// Text and shape layers share every placement field but the crop.
template <class Layer>
void apply_placement(const SpatialFloats& s, Layer& layer) {
    layer.rotation = s.rotation;
    layer.spatial_scale_x = s.scale_x;
    layer.spatial_scale_y = s.scale_y;
    layer.anchor_x = s.anchor_x;
    layer.anchor_y = s.anchor_y;
    layer.position_x = s.translate_x;
    layer.position_y = s.translate_y;
}

}  // namespace

void apply_spatial(const SpatialFloats& s, ActiveTextLayer& layer) {
    apply_placement(s, layer);
    layer.crop_x = s.crop_x;
    layer.crop_y = s.crop_y;
    layer.crop_width = s.crop_width;
    layer.crop_height = s.crop_height;
}

void apply_spatial(const SpatialFloats& s, ActiveShapeLayer& layer) { apply_placement(s, layer); }

}  // namespace tavik::preview::descriptor
