#include "preview/text_raster/ass_clip.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <cairo.h>

#include "preview/text_raster/ass_drawing.hpp"
#include "preview/text_raster/ass_drawing_metrics.hpp"

namespace tavik::preview::text_raster {

namespace {

struct SurfaceDone {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDone {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

std::unexpected<MetalPreviewError> fail(const char* detail) {
    return std::unexpected(MetalPreviewError::text_rasterization(detail));
}

}  // namespace

void multiply_by_mask(CaptionBitmap& bitmap, const std::uint8_t* mask, std::size_t pixels, bool inverse) {
    const std::size_t n = std::min(bitmap.pixels.size() / 4, pixels);
    std::uint8_t* px = bitmap.pixels.data();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = mask[i * 4 + 3];
        const unsigned k = inverse ? 255 - a : a;
        for (std::size_t c = 0; c < 4; ++c) {
            px[i * 4 + c] = static_cast<std::uint8_t>((px[i * 4 + c] * k + 127) / 255);
        }
    }
}

std::expected<void, MetalPreviewError> apply_ass_clip(CaptionBitmap& bitmap, const ActiveTextLayer& layer) {
    if (!layer.ass_clip) return {};
    const auto& clip = *layer.ass_clip;
    const std::uint64_t pixels = std::uint64_t(bitmap.width) * bitmap.height;
    if (pixels >= (std::uint64_t(1) << 30)) return fail("ASS clip mask size overflow");

    const int w = int(bitmap.width);
    const int h = int(bitmap.height);
    std::unique_ptr<cairo_surface_t, SurfaceDone> mask(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_stride(mask.get()) != 4 * w) {
        return fail("CGBitmapContextCreateWithData");
    }
    std::unique_ptr<cairo_t, ContextDone> cr(cairo_create(mask.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return fail("CGBitmapContextCreateWithData");
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);

    // Script to frame pixels, then frame to bitmap: the layer's anchor lies
    // at its centre point in the frame. cairo's y axis points down like the
    // bitmap rows.
    const double sx = double(layer.frame_width) / std::max(double(clip.play_res_x), 1.0);
    const double sy = double(layer.frame_height) / std::max(double(clip.play_res_y), 1.0);
    const double off_x = double(bitmap.anchor_x) - layer.center_x;
    const double off_y = double(bitmap.anchor_y) - layer.center_y;
    unsigned char* data = cairo_image_surface_get_data(mask.get());
    const std::size_t mask_bytes = std::size_t(pixels) * 4;

    for (const auto& shape : clip.shapes) {
        cairo_surface_flush(mask.get());
        std::memset(data, 0, mask_bytes);
        cairo_surface_mark_dirty(mask.get());
        cairo_new_path(cr.get());
        bool inverse = false;
        bool fill = false;
        if (const auto* rect = std::get_if<types::caption::ClipRect>(&shape)) {
            inverse = rect->inverse;
            // An empty or inverted rectangle leaves the mask empty, which is
            // still applied: it hides everything, or as an inverse nothing.
            if (rect->x0 < rect->x1 && rect->y0 < rect->y1) {
                const double left = sx * rect->x0 + off_x;
                const double top = sy * rect->y0 + off_y;
                cairo_rectangle(cr.get(), left, top, sx * rect->x1 + off_x - left, sy * rect->y1 + off_y - top);
                fill = true;
            }
        } else {
            const auto& drawing = std::get<types::caption::ClipDrawing>(shape);
            inverse = drawing.inverse;
            const double divisor = 64.0 * drawing_divisor(std::int64_t(std::max<std::uint32_t>(drawing.scale, 1)));
            const DrawingMapping mapping{off_x, sx, off_y, sy};
            if (!append_drawing_path(cr.get(), drawing.drawing, mapping, divisor)) {
                // A drawing that draws nothing is skipped, not applied.
                cairo_new_path(cr.get());
                continue;
            }
            fill = true;
        }
        if (fill) {
            cairo_fill(cr.get());
            cairo_surface_flush(mask.get());
        }
        multiply_by_mask(bitmap, data, std::size_t(pixels), inverse);
    }
    return {};
}

}  // namespace tavik::preview::text_raster
