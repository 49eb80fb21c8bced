#pragma once
// Titles and captions on the render graph: every title layer (text or
// shape) and every caption is drawn by the compiler into a picture, baked as
// an RGBA asset and placed with an overlay clip whose transform and opacity
// follow the layer frame by frame. This is the shared machinery: the frame
// grid of a clip, the layer at a clip time, drawing one layer (the HTML
// title renderer, else the native text and shape rasterisers), the anchor of
// each frame and the overlay clip itself, plus the static path of one layer.
//
//   auto grid = graphics_frame_grid(clip.timeline_in, clip.timeline_out, render);
//   auto picture = rasterize_graphics_layer(layer, layer_id);

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "preview/descriptor/active_layer.hpp"
#include "preview/preview_error.hpp"
#include "tavik-mlt/timeline/source.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {

using preview::descriptor::ActiveLayer;

// One drawn picture: straight RGBA, and the point of it (pixels) that sits
// at the layer's anchor.
struct GraphicsRaster {
    std::vector<std::uint8_t> pixels;
    std::pair<float, float> pivot{0, 0};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where the layer's anchor lies in the picture at one frame, pixels.
using RasterAnchor = std::pair<float, float>;

struct GraphicsFrameGrid {
    std::uint32_t first_frame = 0;
    std::uint32_t frame_count = 1;  // at least 1
    std::uint32_t fps_num = 0;
    std::uint32_t fps_den = 1;
    // Seconds from the clip's start of frame j.
    double clip_time(std::uint32_t j) const { return double(j) * double(fps_den) / double(fps_num); }
};

// What the overlay follows: one layer and one anchor per frame, and the
// size of the picture the anchors refer to.
struct RasterOverlay {
    std::vector<ActiveLayer> layers;
    std::vector<RasterAnchor> anchors;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// InvalidTime "text timeline in" / "text timeline out" / "text timeline
// range" (out − in) when the clip has no whole frame.
CompileResult<GraphicsFrameGrid> graphics_frame_grid(const types::Time& timeline_in, const types::Time& timeline_out,
                                                     const RenderContext& context);

// True when TAVIK_TITLES_CORETEXT is unset (read on every call) and an HTML
// title renderer is installed.
bool html_titles_draw();

// Layer `index` of the clip at clip time `t`, laid out for the sequence size
// with the clip's responsive pins.
std::optional<ActiveLayer> resolve_title_graphics_layer(const types::clip::TextClip& clip, const RenderContext& context,
                                                        std::size_t index, double t);

// TextRaster with the layer id (hyphenated lower case) and the error's text.
MltCompileError raster_error(const utils::Uuid& layer_id, const preview::MetalPreviewError& error);

CompileResult<GraphicsRaster> rasterize_graphics_layer(const ActiveLayer& layer, const utils::Uuid& layer_id);

// The anchor of every frame layer against one picture.
std::vector<RasterAnchor> raster_anchors(const std::vector<ActiveLayer>& layers, const GraphicsRaster& picture);

mlt::timeline::ClipSpec build_rasterized_overlay(mlt::timeline::ClipSource source, std::uint32_t first_frame,
                                                 std::uint32_t frame_count, const RenderContext& context,
                                                 const RasterOverlay& overlay);

// The static path of a layer: the frame-0 layer drawn once, the other
// frames' layers moving it. `frame_layer` gives the layer of frame j.
template <class FrameLayer>
CompileResult<mlt::timeline::ClipSpec> compile_static_overlay(const utils::Uuid& layer_id, const GraphicsFrameGrid& grid,
                                                              const RenderContext& context, FrameLayer&& frame_layer);

// Every title layer of a text clip as one overlay clip, in layer order.
CompileResult<std::vector<mlt::timeline::ClipSpec>> compile_title_clip(const types::clip::TextClip& clip,
                                                                       const RenderContext& context);

// Shared with the static path's template below.
CompileResult<mlt::timeline::ClipSpec> finish_static_overlay(const utils::Uuid& layer_id, const GraphicsFrameGrid& grid,
                                                             const RenderContext& context,
                                                             std::vector<ActiveLayer> layers);

template <class FrameLayer>
CompileResult<mlt::timeline::ClipSpec> compile_static_overlay(const utils::Uuid& layer_id, const GraphicsFrameGrid& grid,
                                                              const RenderContext& context, FrameLayer&& frame_layer) {
    std::vector<ActiveLayer> layers;
    layers.reserve(grid.frame_count);
    for (std::uint32_t j = 0; j < grid.frame_count; ++j) {
        CompileResult<ActiveLayer> layer = frame_layer(j);
        if (!layer) return std::unexpected(std::move(layer.error()));
        layers.push_back(std::move(*layer));
    }
    return finish_static_overlay(layer_id, grid, context, std::move(layers));
}

}  // namespace tavik::mlt_engine::compiler::title_graphics
