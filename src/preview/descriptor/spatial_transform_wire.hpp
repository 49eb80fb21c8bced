#pragma once
// The quantised spatial transform of a frame-descriptor layer: eleven
// integers, so that equal transforms hash and compare equal. Text layers
// carry the decoded values in their spatial group.
//
//   json::to_text(SpatialTransformWire{});
//   // {"rotation_mdeg":0,"scale_x_q":10000,…,"crop_height_q":10000}

#include <cstdint>

#include "utils/json/json.hpp"

namespace tavik::preview {
struct ActiveTextLayer;
}

namespace tavik::types {
struct SpatialOps;
}

namespace tavik::preview::descriptor {

struct SpatialTransformWire {
    std::int32_t rotation_mdeg = 0;      // thousandths of a degree
    std::uint32_t scale_x_q = 10000;     // ten-thousandths of the factor, 10,000 = 100 %
    std::uint32_t scale_y_q = 10000;
    std::int32_t anchor_x_q = 5000;      // ten-thousandths of source UV
    std::int32_t anchor_y_q = 5000;
    std::int32_t translate_x_uv_q = 0;   // millionths of sequence UV
    std::int32_t translate_y_uv_q = 0;
    std::uint32_t crop_x_q = 0;          // ten-thousandths of source UV
    std::uint32_t crop_y_q = 0;
    std::uint32_t crop_width_q = 10000;
    std::uint32_t crop_height_q = 10000;
    friend bool operator==(const SpatialTransformWire&, const SpatialTransformWire&) = default;
};

// Writes the decoded transform into the layer's spatial group: rotation in
// degrees, scales, anchor and crop as fractions, position as a fraction of
// the frame.
void apply_spatial_wire(const SpatialTransformWire& wire, ActiveTextLayer& layer);

// The transform at `clip_time` seconds on a canvas of `canvas_width` ×
// `canvas_height`, quantised; absent parts take the neutral values.
SpatialTransformWire extract_spatial_wire_at(const types::SpatialOps& ops, std::uint32_t canvas_width,
                                             std::uint32_t canvas_height, double clip_time);

}  // namespace tavik::preview::descriptor

template <>
struct tavik::json::Codec<tavik::preview::descriptor::SpatialTransformWire>
    : tavik::json::Record<tavik::preview::descriptor::SpatialTransformWire, "SpatialTransformWire"> {
    using W = tavik::preview::descriptor::SpatialTransformWire;
    static constexpr auto fields = std::tuple{
        field<"rotation_mdeg">(&W::rotation_mdeg),
        field<"scale_x_q">(&W::scale_x_q),
        field<"scale_y_q">(&W::scale_y_q),
        field<"anchor_x_q">(&W::anchor_x_q),
        field<"anchor_y_q">(&W::anchor_y_q),
        field<"translate_x_uv_q">(&W::translate_x_uv_q),
        field<"translate_y_uv_q">(&W::translate_y_uv_q),
        field<"crop_x_q">(&W::crop_x_q),
        field<"crop_y_q">(&W::crop_y_q),
        field<"crop_width_q">(&W::crop_width_q),
        field<"crop_height_q">(&W::crop_height_q),
    };
};

// Compiled once, in spatial_transform_wire.cpp.
TAVIK_JSON_EXTERN(tavik::preview::descriptor::SpatialTransformWire);
