#pragma once
// One layer of a frame descriptor resolved for one instant. Only the kinds
// the preview reads exist yet: text layers and title shape layers, both with
// their id and the same spatial group.
//
//   ActiveLayer layer = ActiveTextLayerItem{id, text};
//   if (const auto* text = std::get_if<ActiveTextLayerItem>(&layer)) …

#include <cstdint>
#include <optional>
#include <variant>

#include "preview/text_types.hpp"
#include "types/clip/title_layer.hpp"
#include "utils/uuid.hpp"

namespace tavik::preview::descriptor {

struct ActiveTextLayerItem {
    utils::Uuid id;
    ActiveTextLayer layer;
    // Made from a caption clip: never drawn by the HTML title renderer and
    // never remembered as a painted title.
    bool caption = false;
    // The layer's anchor is the pivot its rasteriser reports, not
    // `anchor_x`/`anchor_y` of the picture.
    bool pixel_pivot = false;
    friend bool operator==(const ActiveTextLayerItem&, const ActiveTextLayerItem&) = default;
};

struct ActiveShapeLayer {
    utils::Uuid id;
    float width = 0;  // pixels
    float height = 0;
    float rotation = 0;  // degrees
    float spatial_scale_x = 1;
    float spatial_scale_y = 1;
    float anchor_x = 0.5f;  // fractions of the shape's bitmap
    float anchor_y = 0.5f;
    float position_x = 0;  // anchor offset from the frame centre, fractions of the frame
    float position_y = 0;
    // The stroke grows the shape's bitmap beyond its width and height.
    float stroke_width = 0;
    std::optional<StrokePosition> stroke_position;  // none: no stroke
    float opacity = 1;
    std::optional<Rgba> fill;  // none: not filled
    Rgba stroke_color{0, 0, 0, 1};
    types::clip::ShapeType shape_type = types::clip::ShapeType::Rectangle;
    std::uint32_t z_index = 0;  // the stacking position of the title's track
    friend bool operator==(const ActiveShapeLayer&, const ActiveShapeLayer&) = default;
};

using ActiveLayer = std::variant<ActiveTextLayerItem, ActiveShapeLayer>;

// The id of a text or shape layer.
const utils::Uuid& layer_id(const ActiveLayer& layer);

}  // namespace tavik::preview::descriptor
