#include "mlt_engine/compiler/title_graphics/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "html_engine/titles.hpp"
#include "effect_filters/frame_time.hpp"
#include "mlt_engine/compiler/graphics_assets.hpp"
#include "effect_filters/simplify.hpp"
#include "mlt_engine/compiler/title_graphics/animated.hpp"
#include "mlt_engine/compiler/title_graphics/raster_support.hpp"
#include "preview/descriptor/clip_layers.hpp"
#include "preview/shape_raster.hpp"
#include "preview/text_raster/png.hpp"
#include "preview/title_pins.hpp"

namespace tavik::mlt_engine::compiler::title_graphics {
namespace {

namespace tl = mlt::timeline;
using preview::descriptor::ActiveShapeLayer;
using preview::descriptor::ActiveTextLayerItem;

bool near(double a, double b) { return std::abs(a - b) <= std::max({std::abs(a), std::abs(b), 1.0}) * 1e-12; }

struct Placement {
    double rotation = 0;
    double scale_x = 1;
    double scale_y = 1;
    double position_x = 0;
    double position_y = 0;
    double opacity = 1;
};

Placement placement_of(const ActiveLayer& layer) {
    if (const auto* text = std::get_if<ActiveTextLayerItem>(&layer)) {
        const auto& l = text->layer;
        return {l.rotation, l.spatial_scale_x, l.spatial_scale_y, l.position_x, l.position_y, l.opacity};
    }
    const auto& s = std::get<ActiveShapeLayer>(layer);
    return {s.rotation, s.spatial_scale_x, s.spatial_scale_y, s.position_x, s.position_y, s.opacity};
}

}  // namespace

CompileResult<GraphicsFrameGrid> graphics_frame_grid(const types::Time& timeline_in, const types::Time& timeline_out,
                                                     const RenderContext& context) {
    const std::uint32_t num = context.frame_rate_num;
    const std::uint32_t den = context.frame_rate_den;
    auto first = time_to_frame(timeline_in, num, den, "text timeline in");
    if (!first) return std::unexpected(std::move(first.error()));
    auto end = time_to_frame(timeline_out, num, den, "text timeline out");
    if (!end) return std::unexpected(std::move(end.error()));
    if (*end <= *first) return std::unexpected(MltCompileError::invalid_time("text timeline range", timeline_out - timeline_in));
    return GraphicsFrameGrid{*first, *end - *first, num, den};
}

bool html_titles_draw() {
    return std::getenv("TAVIK_TITLES_CORETEXT") == nullptr && html_engine::titles::installed() != nullptr;
}

std::optional<ActiveLayer> resolve_title_graphics_layer(const types::clip::TextClip& clip, const RenderContext& context,
                                                        std::size_t index, double t) {
    auto layers = preview::descriptor::title_clip_to_raw_active_layers_at(clip, context.sequence_width,
                                                                          context.sequence_height, 0, t);
    preview::apply_responsive_pins(layers, clip.responsive_pins, context.sequence_width, context.sequence_height);
    if (index >= layers.size()) return std::nullopt;
    return std::move(layers[index]);
}

MltCompileError raster_error(const utils::Uuid& layer_id, const preview::MetalPreviewError& error) {
    return text_raster(layer_id.to_string(), error.detail());
}

CompileResult<GraphicsRaster> rasterize_graphics_layer(const ActiveLayer& layer, const utils::Uuid& layer_id) {
    if (html_titles_draw()) {
        std::optional<html_engine::titles::TitleRasterRequest> request;
        if (const auto* text = std::get_if<ActiveTextLayerItem>(&layer)) {
            if (!text->caption) request = html_engine::titles::layer_request(*text);
        } else {
            request = html_engine::titles::layer_request(std::get<ActiveShapeLayer>(layer));
        }
        if (request) {
            auto drawn = html_engine::titles::raster(*request);
            if (!drawn) return std::unexpected(text_raster(layer_id.to_string(), "the HTML engine did not paint the title layer"));
            return GraphicsRaster{drawn->pixels, {drawn->anchor_x, drawn->anchor_y}, drawn->width, drawn->height};
        }
    }
    if (const auto* text = std::get_if<ActiveTextLayerItem>(&layer)) {
        auto bitmap = preview::text_raster::png::text_rgba_raster(text->layer);
        if (!bitmap) return std::unexpected(raster_error(layer_id, bitmap.error()));
        return GraphicsRaster{std::move(bitmap->pixels), {bitmap->anchor_x, bitmap->anchor_y}, bitmap->width,
                              bitmap->height};
    }
    const auto& shape = std::get<ActiveShapeLayer>(layer);
    auto bitmap = preview::shape_rgba_bytes(preview::ShapeRasterSpec{.fill = shape.fill,
                                                                     .stroke_color = shape.stroke_color,
                                                                     .stroke_width = shape.stroke_width,
                                                                     .stroke_position = shape.stroke_position,
                                                                     .width = shape.width,
                                                                     .height = shape.height,
                                                                     .shape_type = shape.shape_type});
    if (!bitmap) return std::unexpected(raster_error(layer_id, bitmap.error()));
    const float w = float(bitmap->width);
    const float h = float(bitmap->height);
    return GraphicsRaster{std::move(bitmap->pixels), {w / 2, h / 2}, bitmap->width, bitmap->height};
}

std::vector<RasterAnchor> raster_anchors(const std::vector<ActiveLayer>& layers, const GraphicsRaster& picture) {
    std::vector<RasterAnchor> anchors;
    anchors.reserve(layers.size());
    const float w = float(picture.width);
    const float h = float(picture.height);
    for (const auto& layer : layers) {
        if (const auto* text = std::get_if<ActiveTextLayerItem>(&layer)) {
            anchors.push_back(text->pixel_pivot ? picture.pivot
                                                : RasterAnchor{text->layer.anchor_x * w, text->layer.anchor_y * h});
        } else {
            anchors.push_back({w / 2, h / 2});
        }
    }
    return anchors;
}

tl::ClipSpec build_rasterized_overlay(tl::ClipSource source, std::uint32_t first_frame, std::uint32_t frame_count,
                                      const RenderContext& context, const RasterOverlay& overlay) {
    const double W = context.sequence_width;
    const double H = context.sequence_height;
    const double w = overlay.width;
    const double h = overlay.height;
    const double fit = std::min(W / w, H / h);
    const float w1 = std::max(float(overlay.width), 1.0f);
    const float h1 = std::max(float(overlay.height), 1.0f);

    std::vector<tl::VideoTransformPoint> points;
    std::vector<tl::AutomationPoint> opacity;
    const std::size_t frames = std::min(overlay.layers.size(), overlay.anchors.size());
    points.reserve(frames);
    opacity.reserve(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const Placement p = placement_of(overlay.layers[i]);
        const double anchor_x = overlay.anchors[i].first / w1;
        const double anchor_y = overlay.anchors[i].second / h1;
        tl::VideoTransformPoint point;
        point.translate_x = (0.5 - anchor_x) * w * fit / W + p.position_x;
        point.translate_y = (0.5 - anchor_y) * h * fit / H + p.position_y;
        point.scale_x = p.scale_x / fit;
        point.scale_y = p.scale_y / fit;
        point.rotation_degrees = p.rotation;
        point.anchor_x = anchor_x;
        point.anchor_y = anchor_y;
        point.frame = static_cast<std::uint32_t>(i);
        points.push_back(point);
        opacity.push_back({static_cast<std::uint32_t>(i), p.opacity, 1});
    }

    const auto same_place = [&](const tl::VideoTransformPoint& a) {
        const auto& b = points.front();
        return near(a.translate_x, b.translate_x) && near(a.translate_y, b.translate_y) &&
               near(a.scale_x, b.scale_x) && near(a.scale_y, b.scale_y) &&
               near(a.rotation_degrees, b.rotation_degrees) && near(a.anchor_x, b.anchor_x) &&
               near(a.anchor_y, b.anchor_y);
    };
    const bool static_place = std::all_of(points.begin(), points.end(), same_place);
    const bool static_opacity = std::all_of(opacity.begin(), opacity.end(), [&](const tl::AutomationPoint& a) {
        return near(a.value, opacity.front().value);
    });

    tl::VideoTransformSpec transform;
    if (!points.empty()) static_cast<tl::VideoTransformValues&>(transform) = points.front();
    transform.source_width = overlay.width;
    transform.source_height = overlay.height;
    transform.blend_mode = 0;
    if (!static_place) transform.points = simplify_transform_points(std::move(points));

    tl::ClipSpec spec;
    spec.source = std::move(source);
    spec.timeline_start = first_frame;
    spec.duration = frame_count;
    spec.source_in = 0;
    spec.playback_rate = 1.0;
    spec.source_frame_offset = 0.0;
    spec.audio_gain = 1.0;
    spec.opacity = opacity.empty() ? 1.0 : opacity.front().value;
    if (!static_opacity) spec.opacity_curve = tl::AutomationCurve{simplify_linear_samples(std::move(opacity))};
    spec.transform = std::move(transform);
    return spec;
}

CompileResult<tl::ClipSpec> finish_static_overlay(const utils::Uuid& layer_id, const GraphicsFrameGrid& grid,
                                                  const RenderContext& context, std::vector<ActiveLayer> layers) {
    auto picture = rasterize_graphics_layer(layers.front(), layer_id);
    if (!picture) return std::unexpected(std::move(picture.error()));
    RasterOverlay overlay;
    overlay.anchors = raster_anchors(layers, *picture);
    overlay.layers = std::move(layers);
    overlay.width = picture->width;
    overlay.height = picture->height;
    auto path = write_rgba_asset(picture->pixels, picture->width, picture->height, layer_id.to_string());
    if (!path) return std::unexpected(std::move(path.error()));
    return build_rasterized_overlay(tl::clip_source::RgbaStill{*path}, grid.first_frame, grid.frame_count, context,
                                    overlay);
}

CompileResult<std::vector<tl::ClipSpec>> compile_title_clip(const types::clip::TextClip& clip,
                                                            const RenderContext& context) {
    auto at_start = preview::descriptor::title_clip_to_raw_active_layers_at(clip, context.sequence_width,
                                                                            context.sequence_height, 0, 0.0);
    preview::apply_responsive_pins(at_start, clip.responsive_pins, context.sequence_width, context.sequence_height);
    std::vector<tl::ClipSpec> clips;
    clips.reserve(at_start.size());
    for (std::size_t index = 0; index < at_start.size(); ++index) {
        const ActiveLayer& layer = at_start[index];
        const utils::Uuid layer_id = preview::descriptor::layer_id(layer);
        const auto frame_layer = [&](std::uint32_t j, const GraphicsFrameGrid& grid) -> CompileResult<ActiveLayer> {
            auto found = resolve_title_graphics_layer(clip, context, index, grid.clip_time(j));
            if (!found) return std::unexpected(text_raster(layer_id.to_string(), "title layer count changed while compiling"));
            return std::move(*found);
        };
        const auto* text = std::get_if<ActiveTextLayerItem>(&layer);
        CompileResult<tl::ClipSpec> spec = [&]() -> CompileResult<tl::ClipSpec> {
            if (text != nullptr && text->layer.motion && html_titles_draw()) {
                return compile_rasterized_overlay_sequence(layer_id, clip.timeline_in, clip.timeline_out, context,
                                                           frame_layer);
            }
            auto grid = graphics_frame_grid(clip.timeline_in, clip.timeline_out, context);
            if (!grid) return std::unexpected(std::move(grid.error()));
            return compile_static_overlay(layer_id, *grid, context,
                                          [&](std::uint32_t j) { return frame_layer(j, *grid); });
        }();
        if (!spec) return std::unexpected(std::move(spec.error()));
        clips.push_back(std::move(*spec));
    }
    return clips;
}

}  // namespace tavik::mlt_engine::compiler::title_graphics
