#include "preview/descriptor/spatial_transform_wire.hpp"
#include "utils/json/value.hpp"

#include <algorithm>

#include "effects/animation_resolve.hpp"
#include "preview/descriptor/quantize.hpp"
#include "preview/text_types.hpp"
#include "types/spatial/transform.hpp"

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

SpatialTransformWire extract_spatial_wire_at(const types::SpatialOps& spatial, std::uint32_t w, std::uint32_t h,
                                             double t) {
    using effects::position_fraction;
    using effects::sample_animatable_mapped_f64;
    using effects::size_fraction;
    SpatialTransformWire wire;
    if (spatial.rotation) {
        wire.rotation_mdeg = quantize<std::int32_t>(effects::sample_animatable_f64(*spatial.rotation, t) * 1000);
    }
    if (spatial.scale) {
        const auto& s = *spatial.scale;
        wire.scale_x_q = quantize<std::uint32_t>(
            sample_animatable_mapped_f64(s, t, 1.0, [w](const types::Scale& v) { return size_fraction(v.width, w); }) *
            10000);
        wire.scale_y_q = quantize<std::uint32_t>(
            sample_animatable_mapped_f64(s, t, 1.0, [h](const types::Scale& v) { return size_fraction(v.height, h); }) *
            10000);
    }
    if (spatial.anchor) {
        const auto& a = *spatial.anchor;
        wire.anchor_x_q = quantize<std::int32_t>(
            sample_animatable_mapped_f64(a, t, 0.5, [w](const types::Position& v) { return size_fraction(v.x, w); }) *
            10000);
        wire.anchor_y_q = quantize<std::int32_t>(
            sample_animatable_mapped_f64(a, t, 0.5, [h](const types::Position& v) { return size_fraction(v.y, h); }) *
            10000);
    }
    if (spatial.position) {
        const auto& p = *spatial.position;
        wire.translate_x_uv_q = quantize<std::int32_t>(
            sample_animatable_mapped_f64(p, t, 0.0, [w](const types::Position& v) { return position_fraction(v.x, w); }) *
            1000000);
        wire.translate_y_uv_q = quantize<std::int32_t>(
            sample_animatable_mapped_f64(p, t, 0.0, [h](const types::Position& v) { return position_fraction(v.y, h); }) *
            1000000);
    }
    if (spatial.crop) {
        const auto& c = *spatial.crop;
        // NaN clamps to 0 through quantize.
        const auto crop = [](double v) { return quantize<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 10000); };
        wire.crop_x_q = crop(
            sample_animatable_mapped_f64(c, t, 0.0, [w](const types::CropRect& r) { return size_fraction(r.x, w); }));
        wire.crop_y_q = crop(
            sample_animatable_mapped_f64(c, t, 0.0, [h](const types::CropRect& r) { return size_fraction(r.y, h); }));
        wire.crop_width_q = crop(sample_animatable_mapped_f64(
            c, t, 1.0, [w](const types::CropRect& r) { return size_fraction(r.width, w); }));
        wire.crop_height_q = crop(sample_animatable_mapped_f64(
            c, t, 1.0, [h](const types::CropRect& r) { return size_fraction(r.height, h); }));
    }
    return wire;
}

}  // namespace tavik::preview::descriptor

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::preview::descriptor::SpatialTransformWire);
