#include "preview/text_raster/transformed/rasterize_2d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>

#include "preview/text_raster/ass_clip.hpp"
#include "preview/text_raster/ass_drawing_metrics.hpp"
#include "preview/text_raster/attr.hpp"
#include "preview/text_raster/draw.hpp"
#include "preview/text_raster/transformed/effect_paint.hpp"
#include "preview/text_raster/transformed/karaoke.hpp"
#include "preview/text_raster/transformed/paint.hpp"
#include "preview/text_raster/wrap.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::preview::text_raster::transformed {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kRadiansPerDegree = -std::numbers::pi / 180;  // y up: positive degrees turn clockwise on screen

bool positive(const std::optional<float>& value) { return value && *value > 0; }

struct Wrapping {
    bool wrap = false;
    bool fixed_box = false;
    double width = 0;
};

Wrapping wrapping_of(const ActiveTextLayer& layer) {
    if (positive(layer.box_width)) return {true, true, double(*layer.box_width) * layer.scale_x / 100};
    if (positive(layer.wrap_width)) return {true, false, double(*layer.wrap_width) * layer.scale_x / 100};
    return {};
}

const TextRunSpec* last_drawing_covering(const ActiveTextLayer& layer, std::uint32_t index) {
    for (auto it = layer.runs.rbegin(); it != layer.runs.rend(); ++it) {
        if (it->ass_drawing && it->start_utf16 <= index && index < saturating_end(it->start_utf16, it->length_utf16)) {
            return &*it;
        }
    }
    return nullptr;
}

struct Origin {
    double anchor_x = 0, anchor_y = 0;
    double x = 0, y = 0;  // the rotation origin
};

Origin origin_of(const ActiveTextLayer& layer, const WrappedLayout& layout, double content_height) {
    Origin o;
    o.anchor_x = layout.width * layer.anchor_x;
    o.anchor_y = content_height * (1 - double(layer.anchor_y));
    o.x = o.anchor_x;
    o.y = o.anchor_y;
    if (const auto& org = layer.ass_origin) {
        const double sw = org->play_res_x;
        const double sh = org->play_res_y;
        if (std::isfinite(org->x) && std::isfinite(org->y) && std::isfinite(sw) && sw > 0 && std::isfinite(sh) &&
            sh > 0) {
            o.x = o.anchor_x + double(org->x) * layer.frame_width / sw - layer.center_x;
            o.y = o.anchor_y - double(org->y) * layer.frame_height / sh + layer.center_y;
        }
    }
    return o;
}

}  // namespace

float canvas_padding(const ActiveTextLayer& layer, float scale) {
    float stroke = 0;
    float shadow = 0;
    float blur = 0;
    float pad_scale = std::fmax(1.0f, std::fmax(std::fabs(layer.scale_x), std::fabs(layer.scale_y)) / 100);
    const auto take_stroke = [&](const std::optional<TextStrokeSpec>& s) {
        if (s) stroke = std::fmax(stroke, std::fmax(s->width_x, s->width_y));
    };
    const auto take_shadow = [&](const std::optional<TextShadowSpec>& s) {
        if (s) shadow = std::fmax(shadow, std::fmax(std::fabs(s->offset_x), std::fabs(s->offset_y)) + s->blur);
    };
    take_stroke(layer.stroke);
    take_shadow(layer.shadow);
    for (const TextRunSpec& run : layer.runs) {
        take_stroke(run.outline);
        take_shadow(run.shadow);
        blur = std::fmax(blur, run.blur_radius * 3 + float(run.edge_blur_passes));
        const float run_scale = std::fmax(std::fabs(run.scale_x), std::fabs(run.scale_y)) / 100 *
                                (1 + std::fmax(std::fabs(run.shear_x), std::fabs(run.shear_y)));
        pad_scale = std::fmax(pad_scale, run_scale);
    }
    return 2 * std::fmax(scale, 1.0f) + (stroke + shadow + blur) * pad_scale;
}

bool needs_effect_path(const ActiveTextLayer& layer) {
    return std::any_of(layer.runs.begin(), layer.runs.end(), [](const TextRunSpec& run) {
        return run.ass_drawing || run.blur_radius > 0 || run.edge_blur_passes != 0 ||
               (run.outline && std::fabs(run.outline->width_x - run.outline->width_y) >
                                   std::numeric_limits<float>::epsilon());
    });
}

namespace {

bool shows_anything(const RunPaintStyle& style) {
    return style.fill_color.alpha > 0 || (style.outline && style.outline->color.alpha > 0) ||
           (style.shadow && style.shadow->color.alpha > 0);
}

// The effect path over the whole layer: each run's coverage is drawn alone
// from a white copy of the layer, and its planes are made and composited in
// the style of the input layer's run.
std::expected<void, MetalPreviewError> draw_effect_runs(std::span<std::uint8_t> canvas, std::uint32_t width,
                                                        std::uint32_t height, const ActiveTextLayer& layer,
                                                        const Wrapping& wrapping, float scale,
                                                        double content_height, double origin_x, double origin_y,
                                                        double translate_x, double translate_y) {
    const ActiveTextLayer mask = effect_mask_layer(layer);
    auto layout = build_layout(mask, wrapping.wrap, wrapping.fixed_box, wrapping.width, scale);
    if (!layout) return std::unexpected(layout.error());
    std::optional<MetalPreviewError> error;
    visit_lines(mask, *layout, content_height, [&](const LineLayout& line, double x_offset, double baseline) {
        visit_line_runs(
            mask, line, *line.line,
            [&](const RunGeometry& g) {
                if (error) return;
                const RunPaintStyle style = run_paint_style(layer, g.utf16_index);
                if (!shows_anything(style)) return;
                const RunPlaneStyle planes{style.shadow,      style.outline,    style.fill_color, style.scale_x,
                                           style.scale_y,     style.blur_radius, style.edge_blur_passes};
                const auto paint_shape = [&](cairo_t* cr) { paint::draw_run_shape(cr, mask, g, origin_x, origin_y); };
                auto done = draw_run(canvas, width, height, paint_shape, planes, translate_x, translate_y);
                if (!done) error = done.error();
            },
            x_offset, baseline);
    });
    if (error) return std::unexpected(*error);
    return {};
}

}  // namespace

void Bounds::include(double x, double y) {
    min_x = std::fmin(min_x, x);
    min_y = std::fmin(min_y, y);
    max_x = std::fmax(max_x, x);
    max_y = std::fmax(max_y, y);
}

void Bounds::include_transformed_rect(double x, double y, double width, double height, const RunPaintStyle& style,
                                      double shear_origin_x, double shear_origin_y, double rotation_origin_x,
                                      double rotation_origin_y) {
    const double sx = style.scale_x;
    const double sy = style.scale_y;
    // The rectangle is already scaled; these are the unscaled shears carried into it.
    const double kx = std::fabs(sy) > kEpsilon ? sx * style.shear_x / sy : 0.0;
    const double ky = std::fabs(sx) > kEpsilon ? sy * style.shear_y / sx : 0.0;
    const double theta = style.rotation_z * kRadiansPerDegree;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    const double corners[4][2] = {{x, y}, {x + width, y}, {x, y + height}, {x + width, y + height}};
    for (const auto& corner : corners) {
        const double xs = corner[0] + (corner[1] - shear_origin_y) * kx;
        const double ys = corner[1] + (corner[0] - shear_origin_x) * ky;
        const double dx = xs - rotation_origin_x;
        const double dy = ys - rotation_origin_y;
        include(rotation_origin_x + c * dx - s * dy, rotation_origin_y + s * dx + c * dy);
    }
}

MetalPreviewError canvas_size_error(const char* dimension, double pixels) {
    std::string size = std::isfinite(pixels) ? std::to_string(utils::truncate_saturating<std::int64_t>(pixels))
                                             : std::string(std::isnan(pixels) ? "NaN" : "inf");
    return MetalPreviewError::text_rasterization(std::string("transformed caption ") + dimension + " " + size +
                                                 "px exceeds 8192px");
}

std::expected<std::uint32_t, MetalPreviewError> checked_canvas_side(const char* dimension, double pixels) {
    // NaN is refused with the sizes past the limit.
    if (!(pixels <= kMaxCanvasSide)) return std::unexpected(canvas_size_error(dimension, pixels));
    return std::uint32_t(std::max(pixels, 1.0));
}

std::expected<CaptionBitmap, MetalPreviewError> rasterize_2d(const ActiveTextLayer& layer, float scale) {
    const Wrapping wrapping = wrapping_of(layer);
    auto built = build_layout(layer, wrapping.wrap, wrapping.fixed_box, wrapping.width, scale);
    if (!built) return std::unexpected(built.error());
    const WrappedLayout& layout = *built;

    double content_height = layout.height;
    if (positive(layer.box_height) && !layer.caption_layout) {
        content_height = std::fmax(layout.height, double(*layer.box_height) * layer.scale_y / 100);
    }
    const Origin origin = origin_of(layer, layout, content_height);

    Bounds bounds;
    visit_lines(layer, layout, content_height, [&](const LineLayout& line, double x_offset, double baseline) {
        visit_line_runs(
            layer, line, *line.line,
            [&](const RunGeometry& g) {
                double x = g.x, y = g.y + g.vertical_shear_offset, w = g.width, h = g.height;
                if (const TextRunSpec* drawing = last_drawing_covering(layer, g.utf16_index)) {
                    if (auto p = drawing_placement(*drawing, layer.frame_width, layer.frame_height)) {
                        x = g.x + p->min_x;
                        w = p->max_x - p->min_x;
                        h = p->max_y - p->min_y;
                        y = g.baseline + p->ascent - p->max_y + g.vertical_shear_offset;
                    }
                }
                bounds.include_transformed_rect(x, y, w, h, g.style, g.line_x_offset, g.baseline, origin.x,
                                                origin.y);
            },
            x_offset, baseline);
    });
    if (layer.background) {
        RunPaintStyle box;
        box.rotation_z = layer.angle;
        const double padding = layer.background->padding;
        bounds.include_transformed_rect(-padding, -padding, layout.width + 2 * padding, content_height + 2 * padding,
                                        box, origin.x, origin.y, origin.x, origin.y);
    }
    if (!std::isfinite(bounds.min_x)) {
        bounds.min_x = std::fmin(bounds.min_x, 0.0);
        bounds.min_y = std::fmin(bounds.min_y, 0.0);
        bounds.max_x = std::fmax(bounds.max_x, 1.0);
        bounds.max_y = std::fmax(bounds.max_y, 1.0);
    }

    const double pad = canvas_padding(layer, scale);
    const double left_extent = std::ceil(std::fmax(0.0, origin.anchor_x - (bounds.min_x - pad)));
    const double right_extent = std::ceil(std::fmax(0.0, (bounds.max_x + pad) - origin.anchor_x));
    const double canvas_left = origin.anchor_x - left_extent;
    const double bottom_extent = std::ceil(std::fmax(0.0, origin.anchor_y - (bounds.min_y - pad)));
    const double top_extent = std::ceil(std::fmax(0.0, (bounds.max_y + pad) - origin.anchor_y));
    const double canvas_bottom = origin.anchor_y - bottom_extent;
    // Sizes stay f64 until they pass the limit: nothing is allocated or
    // converted for a canvas that would be refused.
    auto width = checked_canvas_side("width", std::fmax(1.0, std::ceil(origin.anchor_x + right_extent - canvas_left)));
    if (!width) return std::unexpected(width.error());
    auto height =
        checked_canvas_side("height", std::fmax(1.0, std::ceil(origin.anchor_y + top_extent - canvas_bottom)));
    if (!height) return std::unexpected(height.error());

    CaptionBitmap bitmap;
    bitmap.width = *width;
    bitmap.height = *height;
    bitmap.pixels.assign(std::size_t(*width) * *height * 4, 0);
    const bool effect_path = needs_effect_path(layer);
    {
        auto context = make_bitmap_context(bitmap.pixels.data(), *width, *height);
        if (!context) return std::unexpected(context.error());
        cairo_t* cr = context->get();
        cairo_translate(cr, -canvas_left, -canvas_bottom);
        if (layer.background) {
            const double padding = layer.background->padding;
            cairo_save(cr);
            cairo_translate(cr, origin.x, origin.y);
            cairo_rotate(cr, layer.angle * kRadiansPerDegree);
            cairo_translate(cr, -origin.x, -origin.y);
            const Rgba& c = layer.background->color;
            cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
            cairo_rectangle(cr, -padding, -padding, layout.width + 2 * padding, content_height + 2 * padding);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        if (!effect_path) {
            auto drawn = paint::draw_runs(*context, *width, *height, layer, layout, content_height, origin.x, origin.y);
            if (!drawn) return std::unexpected(drawn.error());
        }
        context->finish();
    }
    if (effect_path) {
        auto drawn = draw_effect_runs(bitmap.pixels, *width, *height, layer, wrapping, scale, content_height, origin.x,
                                      origin.y, -canvas_left, -canvas_bottom);
        if (!drawn) return std::unexpected(drawn.error());
    }
    {
        auto context = make_bitmap_context(bitmap.pixels.data(), *width, *height);
        if (!context) return std::unexpected(context.error());
        cairo_translate(context->get(), -canvas_left, -canvas_bottom);
        auto sung = karaoke::draw_overlays(context->get(), layer, layout, content_height, origin.x, origin.y);
        if (!sung) return std::unexpected(sung.error());
        context->finish();
    }
    bitmap.anchor_x = float(origin.anchor_x - canvas_left);
    bitmap.anchor_y = float(*height) - float(origin.anchor_y - canvas_bottom);
    auto clipped = apply_ass_clip(bitmap, layer);
    if (!clipped) return std::unexpected(clipped.error());
    return bitmap;
}

}  // namespace tavik::preview::text_raster::transformed
