#include "preview/shape_raster.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include <cairo.h>

#include "preview/text_raster/draw.hpp"
#include "preview/text_raster/png.hpp"

namespace tavik::preview {

namespace {

constexpr double kMaxShapeSide = 16384;
// The stroke margin comes from an unbounded width: bitmaps past these are
// refused before anything is allocated.
constexpr double kMaxBitmapSide = 32768;
constexpr double kMaxBitmapPixels = 536870912;  // 2^29

std::string decimal(double value) {
    if (std::isnan(value)) return "NaN";
    char text[64];
    const auto done = std::to_chars(text, text + sizeof text, value);
    return std::string(text, done.ptr);
}

std::unexpected<MetalPreviewError> invalid_dimensions(double width, double height) {
    return std::unexpected(MetalPreviewError::graphics_rasterization("invalid shape dimensions: " + decimal(width) +
                                                                     "x" + decimal(height)));
}

bool valid_side(float side) { return std::isfinite(side) && side > 0 && side <= kMaxShapeSide; }

void shape_path(cairo_t* cr, const ShapeRasterSpec& shape, double m) {
    if (shape.shape_type == types::clip::ShapeType::Rectangle) {
        cairo_rectangle(cr, m, m, shape.width, shape.height);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, m + shape.width / 2.0, m + shape.height / 2.0);
    cairo_scale(cr, shape.width / 2.0, shape.height / 2.0);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
    cairo_restore(cr);
}

}  // namespace

std::expected<ShapeBitmap, MetalPreviewError> shape_bgra_bytes(const ShapeRasterSpec& shape) {
    if (!valid_side(shape.width) || !valid_side(shape.height)) return invalid_dimensions(shape.width, shape.height);
    double reach = 0;
    if (shape.stroke_position && *shape.stroke_position != StrokePosition::Inner) {
        reach = std::fmax(double(shape.stroke_width), 0.0);
        if (*shape.stroke_position == StrokePosition::Center) reach /= 2;
    }
    const double m = std::ceil(reach + 1);
    const double w = std::fmax(std::ceil(shape.width + 2 * m), 1.0);
    const double h = std::fmax(std::ceil(shape.height + 2 * m), 1.0);
    if (!(w <= kMaxBitmapSide) || !(h <= kMaxBitmapSide) || w * h > kMaxBitmapPixels) return invalid_dimensions(w, h);

    ShapeBitmap bitmap;
    bitmap.width = std::uint32_t(w);
    bitmap.height = std::uint32_t(h);
    bitmap.pixels.assign(std::size_t(bitmap.width) * bitmap.height * 4, 0);
    auto context = text_raster::make_bitmap_context(bitmap.pixels.data(), bitmap.width, bitmap.height);
    if (!context) return std::unexpected(MetalPreviewError::graphics_rasterization("CGBitmapContextCreateWithData"));
    cairo_t* cr = context->get();
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    if (shape.fill) {
        cairo_set_source_rgba(cr, shape.fill->red, shape.fill->green, shape.fill->blue, shape.fill->alpha);
        shape_path(cr, shape, m);
        cairo_fill(cr);
    }
    if (shape.stroke_position && shape.stroke_width > 0) {
        const StrokePosition position = *shape.stroke_position;
        cairo_save(cr);
        if (position == StrokePosition::Outer) {
            cairo_rectangle(cr, 0, 0, w, h);
            shape_path(cr, shape, m);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_clip(cr);
        } else if (position == StrokePosition::Inner) {
            shape_path(cr, shape, m);
            cairo_clip(cr);
        }
        const Rgba& c = shape.stroke_color;
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        cairo_set_line_width(cr, position == StrokePosition::Center ? shape.stroke_width : 2.0 * shape.stroke_width);
        shape_path(cr, shape, m);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    context->finish();
    return bitmap;
}

std::expected<ShapeBitmap, MetalPreviewError> shape_rgba_bytes(const ShapeRasterSpec& shape) {
    auto bitmap = shape_bgra_bytes(shape);
    if (!bitmap) return bitmap;
    bitmap->pixels = text_raster::png::unpremultiply_bgra(bitmap->pixels);
    return bitmap;
}

}  // namespace tavik::preview
