#include <algorithm>

#include "preview/text_layer.hpp"
#include "preview/text_raster/draw.hpp"
#include "preview/text_raster/transformed/perspective_raster.hpp"
#include "preview/text_raster/transformed/rasterize_2d.hpp"

namespace tavik::preview {

std::expected<CaptionBitmap, MetalPreviewError> rasterize_caption_bitmap(const ActiveTextLayer& layer, float scale) {
    if (layer.transformed) {
        const bool turned = std::any_of(layer.runs.begin(), layer.runs.end(), [](const TextRunSpec& run) {
            return run.rotation_x != 0 || run.rotation_y != 0;
        });
        if (turned) return text_raster::transformed::perspective_raster::rasterize(layer, scale);
        return text_raster::transformed::rasterize_2d(layer, scale);
    }
    if (layer.box_width && *layer.box_width > 0) {
        return text_raster::rasterize_wrapped(layer, true, *layer.box_width, scale);
    }
    if ((layer.wrap_width && *layer.wrap_width > 0) || layer.content.find('\n') != std::string::npos) {
        return text_raster::rasterize_wrapped(layer, false, layer.wrap_width.value_or(0.0f), scale);
    }
    return text_raster::rasterize_to_bbox(layer, scale);
}

}  // namespace tavik::preview
