#include "preview/text_raster/transformed/effect_paint.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <cairo.h>

namespace tavik::preview::text_raster::transformed {

namespace {

struct SurfaceDone {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDone {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// ceil(scale × width) held below the plane side; 0 when not a positive
// finite product.
std::uint32_t dilation_radius(float scale, float width, std::uint32_t side) {
    const double product = std::ceil(double(scale) * double(width));
    if (!std::isfinite(product) || !(product > 0)) return 0;
    const double limit = side > 0 ? double(side - 1) : 0.0;
    return static_cast<std::uint32_t>(std::min(product, limit));
}

std::int64_t rounded_offset(float offset) {
    if (std::isnan(offset)) return 0;
    return std::llround(std::clamp(double(offset), -1e12, 1e12));
}

}  // namespace

ActiveTextLayer effect_mask_layer(const ActiveTextLayer& layer) {
    ActiveTextLayer mask = layer;
    mask.fill_color = kOpaqueWhite;
    mask.stroke.reset();
    mask.shadow.reset();
    mask.background.reset();
    for (auto& run : mask.runs) {
        const bool shows = run.fill_color.alpha > 0 || (run.outline && run.outline->color.alpha > 0) ||
                           (run.shadow && run.shadow->color.alpha > 0);
        run.fill_color = {1, 1, 1, shows ? 1.0f : 0.0f};
        run.outline.reset();
        run.shadow.reset();
        run.blur_radius = 0;
        run.edge_blur_passes = 0;
        run.karaoke.reset();
    }
    return mask;
}

void composite_run_planes(std::span<std::uint8_t> canvas, std::uint32_t width, std::uint32_t height,
                          Plane coverage, const RunPlaneStyle& style) {
    const float sx = std::fabs(style.scale_x);
    const float sy = std::fabs(style.scale_y);
    std::optional<Plane> outline;
    if (style.outline) {
        const auto rx = dilation_radius(sx, style.outline->width_x, width);
        const auto ry = dilation_radius(sy, style.outline->width_y, height);
        outline = dilate(coverage, width, height, rx, ry);
    }
    const float blur = std::max({sx, sy, 1.0f}) * style.blur_radius;
    const std::uint8_t passes = style.edge_blur_passes;

    if (style.shadow) {
        // Cast from the whole dilated shape, before the glyph is cut out of
        // an outer outline.
        const Plane& source = outline ? *outline : coverage;
        Plane shadow = shifted(source, width, height, rounded_offset(style.shadow->offset_x),
                               rounded_offset(style.shadow->offset_y));
        apply_blurs(shadow, width, height, passes, blur + style.shadow->blur);
        composite_color_bgra(canvas, shadow, style.shadow->color);
    }
    if (outline) {
        if (style.outline->position == StrokePosition::Outer) {
            for (std::size_t i = 0; i < outline->size(); ++i) {
                (*outline)[i] = std::uint8_t(((*outline)[i] * (255u - coverage[i]) + 127u) / 255u);
            }
        }
        apply_blurs(*outline, width, height, passes, blur);
        composite_color_bgra(canvas, *outline, style.outline->color);
    }
    apply_blurs(coverage, width, height, passes, blur);
    composite_color_bgra(canvas, coverage, style.fill_color);
}

std::expected<void, MetalPreviewError> draw_run(std::span<std::uint8_t> canvas, std::uint32_t width,
                                                std::uint32_t height,
                                                const std::function<void(cairo_t*)>& paint_shape,
                                                const RunPlaneStyle& style, double translate_x,
                                                double translate_y) {
    const auto fail = [] {
        return std::unexpected(MetalPreviewError::text_rasterization("CGBitmapContextCreateWithData"));
    };
    std::unique_ptr<cairo_surface_t, SurfaceDone> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_stride(surface.get()) != int(4 * width)) {
        return fail();
    }
    {
        std::unique_ptr<cairo_t, ContextDone> cr(cairo_create(surface.get()));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return fail();
        // Layout space is y up with its origin at the bitmap's bottom left.
        cairo_translate(cr.get(), 0, double(height));
        cairo_scale(cr.get(), 1, -1);
        cairo_translate(cr.get(), translate_x, translate_y);
        paint_shape(cr.get());
    }
    cairo_surface_flush(surface.get());
    const auto* data = cairo_image_surface_get_data(surface.get());
    Plane coverage = alpha_from_bgra({data, std::size_t(width) * height * 4});
    composite_run_planes(canvas, width, height, std::move(coverage), style);
    return {};
}

}  // namespace tavik::preview::text_raster::transformed
