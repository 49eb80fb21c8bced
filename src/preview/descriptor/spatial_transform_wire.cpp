#include "preview/descriptor/spatial_transform_wire.hpp"

#include "preview/text_types.hpp"

namespace tavik::preview::descriptor {

void apply_spatial_wire(const SpatialTransformWire& wire, ActiveTextLayer& layer) {
    // Divided in double: a quantised value above 2^24 is not exact in float.
    const auto q = [](double value, double unit) { return float(value / unit); };
    layer.rotation = q(wire.rotation_mdeg, 1000);
    layer.spatial_scale_x = q(wire.scale_x_q, 10000);
    layer.spatial_scale_y = q(wire.scale_y_q, 10000);
    layer.anchor_x = q(wire.anchor_x_q, 10000);
    layer.anchor_y = q(wire.anchor_y_q, 10000);
    layer.position_x = q(wire.translate_x_uv_q, 1000000);
    layer.position_y = q(wire.translate_y_uv_q, 1000000);
    layer.crop_x = q(wire.crop_x_q, 10000);
    layer.crop_y = q(wire.crop_y_q, 10000);
    layer.crop_width = q(wire.crop_width_q, 10000);
    layer.crop_height = q(wire.crop_height_q, 10000);
}

}  // namespace tavik::preview::descriptor
