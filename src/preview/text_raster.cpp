#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <pango/pangocairo.h>

#include "preview/text_layer.hpp"

namespace tavik::preview {

namespace {

// Larger bitmaps are refused: no title needs them, and a crafted size would
// otherwise allocate without bound.
constexpr double kMaxSide = 16384;

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Rect grown(double by) const { return {x0 - by, y0 - by, x1 + by, y1 + by}; }
    Rect moved(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    Rect joined(const Rect& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
};

std::unexpected<MetalPreviewError> fail(const std::string& cause) {
    return std::unexpected(MetalPreviewError::text_rasterization(cause));
}

struct CairoDone {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct GDone {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescDone {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct AttrsDone {
    void operator()(PangoAttrList* a) const { pango_attr_list_unref(a); }
};

// How far an outline reaches beyond the glyph edge.
double outline_reach(const TextStrokeSpec& stroke, double scale) {
    const double width = std::max(0.0, double(stroke.width)) * scale;
    switch (stroke.position) {
        case StrokePosition::Outer: return width;
        case StrokePosition::Center: return width / 2;
        case StrokePosition::Inner: return 0;
    }
    return 0;
}

void set_source(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

void stroke_text(cairo_t* cr, PangoLayout* layout, const TextStrokeSpec& stroke, double scale) {
    const double width = std::max(0.0, double(stroke.width)) * scale;
    if (width <= 0) return;
    cairo_save(cr);
    cairo_new_path(cr);
    pango_cairo_layout_path(cr, layout);
    set_source(cr, stroke.color);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (stroke.position == StrokePosition::Inner) {
        cairo_clip_preserve(cr);
        cairo_set_line_width(cr, 2 * width);
    } else {
        cairo_set_line_width(cr, stroke.position == StrokePosition::Outer ? 2 * width : width);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Three box passes approximate a Gaussian of the blur radius.
void box_blur(cairo_surface_t* surface, int radius) {
    if (radius <= 0) return;
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> line(std::size_t(std::max(w, h)) * 4);
    auto pass = [&](int count, int length, auto at) {
        for (int n = 0; n < count; ++n) {
            for (int i = 0; i < length; ++i) std::memcpy(&line[std::size_t(i) * 4], at(n, i), 4);
            for (int i = 0; i < length; ++i) {
                int sum[4] = {0, 0, 0, 0};
                int taken = 0;
                for (int k = std::max(0, i - radius); k <= std::min(length - 1, i + radius); ++k, ++taken) {
                    for (int ch = 0; ch < 4; ++ch) sum[ch] += line[std::size_t(k) * 4 + ch];
                }
                for (int ch = 0; ch < 4; ++ch) at(n, i)[ch] = static_cast<unsigned char>(sum[ch] / taken);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) { return data + std::ptrdiff_t(y) * stride + x * 4; });
        pass(w, h, [&](int x, int y) { return data + std::ptrdiff_t(y) * stride + x * 4; });
    }
    cairo_surface_mark_dirty(surface);
}

void configure(PangoLayout* layout, const ActiveTextLayer& layer, double scale) {
    std::unique_ptr<PangoFontDescription, FontDescDone> desc(pango_font_description_new());
    pango_font_description_set_family(desc.get(), layer.font_family.c_str());
    pango_font_description_set_absolute_size(desc.get(), double(layer.font_size) * scale * PANGO_SCALE);
    const int weight = layer.font_weight ? std::clamp<int>(*layer.font_weight, 1, 1000) : (layer.bold ? 700 : 400);
    pango_font_description_set_weight(desc.get(), PangoWeight(weight));
    pango_font_description_set_style(desc.get(), layer.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc.get());

    std::unique_ptr<PangoAttrList, AttrsDone> attrs(pango_attr_list_new());
    if (layer.underline) pango_attr_list_insert(attrs.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (layer.strikeout) pango_attr_list_insert(attrs.get(), pango_attr_strikethrough_new(TRUE));
    if (layer.letter_spacing != 0 && std::isfinite(layer.letter_spacing)) {
        pango_attr_list_insert(attrs.get(),
                               pango_attr_letter_spacing_new(int(std::lround(layer.letter_spacing * scale * PANGO_SCALE))));
    }
    if (layer.line_height > 0 && std::isfinite(layer.line_height)) {
        pango_attr_list_insert(attrs.get(), pango_attr_line_height_new(layer.line_height));
    }
    pango_layout_set_attributes(layout, attrs.get());
    pango_layout_set_alignment(layout, layer.align == LineAlign::Center  ? PANGO_ALIGN_CENTER
                                       : layer.align == LineAlign::Right ? PANGO_ALIGN_RIGHT
                                                                                 : PANGO_ALIGN_LEFT);
    const auto positive = [](const std::optional<float>& v) { return v && *v > 0 && std::isfinite(*v); };
    if (positive(layer.box_width)) {
        pango_layout_set_width(layout, int(std::lround(*layer.box_width * scale * PANGO_SCALE)));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else if (positive(layer.wrap_width)) {
        pango_layout_set_width(layout, int(std::lround(*layer.wrap_width * scale * PANGO_SCALE)));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout, layer.content.data(), int(layer.content.size()));
}

}  // namespace

std::expected<CaptionBitmap, MetalPreviewError> rasterize_caption_bitmap(const ActiveTextLayer& layer, float scale) {
    const double s = scale;
    const double size = double(layer.font_size) * s;
    if (!(size > 0) || !std::isfinite(size) || size > kMaxSide) return fail("the font size cannot be drawn");
    if (layer.box_width && (!std::isfinite(*layer.box_width) || *layer.box_width * s > kMaxSide)) {
        return fail("the box is too large to draw");
    }

    // Layout is measured on a scratch surface, then redone on the bitmap.
    std::unique_ptr<cairo_surface_t, CairoDone> scratch(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    std::unique_ptr<cairo_t, CairoDone> measure(cairo_create(scratch.get()));
    std::unique_ptr<PangoLayout, GDone> layout(pango_cairo_create_layout(measure.get()));
    configure(layout.get(), layer, s);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);

    // The text block: the laid-out lines, or the box where one is given.
    Rect block{double(logical.x), double(logical.y), double(logical.x + logical.width),
               double(logical.y + logical.height)};
    if (layer.box_width && *layer.box_width > 0) block.x1 = block.x0 + *layer.box_width * s;
    if (layer.box_height && *layer.box_height > 0 && std::isfinite(*layer.box_height)) {
        block.y1 = std::max(block.y1, block.y0 + std::min<double>(*layer.box_height * s, kMaxSide));
    }
    Rect glyphs = block;
    if (ink.width > 0 && ink.height > 0) {
        glyphs = glyphs.joined({double(ink.x), double(ink.y), double(ink.x + ink.width), double(ink.y + ink.height)});
    }
    double reach = layer.stroke ? outline_reach(*layer.stroke, s) : 0;
    for (const auto& extra : layer.extra_strokes) reach = std::max(reach, outline_reach(extra, s));
    const Rect outlined = glyphs.grown(reach);
    Rect bounds = outlined;
    Rect plate;
    if (layer.background) {
        plate = block.grown(std::max(0.0, double(layer.background->padding)) * s);
        bounds = bounds.joined(plate);
    }
    if (layer.shadow) {
        const double blur = std::max(0.0, double(layer.shadow->blur)) * s;
        bounds = bounds.joined(outlined.moved(layer.shadow->offset_x * s, layer.shadow->offset_y * s).grown(blur));
    }
    const double left = std::floor(bounds.x0);
    const double top = std::floor(bounds.y0);
    const double width = std::max(1.0, std::ceil(bounds.x1) - left);
    const double height = std::max(1.0, std::ceil(bounds.y1) - top);
    if (!std::isfinite(width) || !std::isfinite(height) || width > kMaxSide || height > kMaxSide) {
        return fail("the text is too large to draw");
    }

    std::unique_ptr<cairo_surface_t, CairoDone> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("no memory for the bitmap");
    std::unique_ptr<cairo_t, CairoDone> cr(cairo_create(surface.get()));
    cairo_translate(cr.get(), -left, -top);
    pango_cairo_update_layout(cr.get(), layout.get());

    if (layer.background) {
        const double r = std::clamp(double(layer.background->corner_radius) * s, 0.0,
                                    std::min(plate.x1 - plate.x0, plate.y1 - plate.y0) / 2);
        cairo_new_sub_path(cr.get());
        cairo_arc(cr.get(), plate.x1 - r, plate.y0 + r, r, -M_PI / 2, 0);
        cairo_arc(cr.get(), plate.x1 - r, plate.y1 - r, r, 0, M_PI / 2);
        cairo_arc(cr.get(), plate.x0 + r, plate.y1 - r, r, M_PI / 2, M_PI);
        cairo_arc(cr.get(), plate.x0 + r, plate.y0 + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr.get());
        set_source(cr.get(), layer.background->color);
        cairo_fill(cr.get());
    }
    if (layer.shadow) {
        std::unique_ptr<cairo_surface_t, CairoDone> shade(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)));
        std::unique_ptr<cairo_t, CairoDone> scr(cairo_create(shade.get()));
        cairo_translate(scr.get(), -left + layer.shadow->offset_x * s, -top + layer.shadow->offset_y * s);
        pango_cairo_update_layout(scr.get(), layout.get());
        cairo_move_to(scr.get(), 0, 0);
        set_source(scr.get(), layer.shadow->color);
        pango_cairo_show_layout(scr.get(), layout.get());
        box_blur(shade.get(), int(std::lround(std::max(0.0, double(layer.shadow->blur)) * s / 2)));
        cairo_save(cr.get());
        cairo_identity_matrix(cr.get());
        cairo_set_source_surface(cr.get(), shade.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        pango_cairo_update_layout(cr.get(), layout.get());
    }
    for (auto it = layer.extra_strokes.rbegin(); it != layer.extra_strokes.rend(); ++it) {
        stroke_text(cr.get(), layout.get(), *it, s);
    }
    if (layer.stroke) stroke_text(cr.get(), layout.get(), *layer.stroke, s);
    cairo_move_to(cr.get(), 0, 0);
    set_source(cr.get(), layer.fill_color);
    pango_cairo_show_layout(cr.get(), layout.get());
    cairo_surface_flush(surface.get());

    CaptionBitmap out;
    out.width = std::uint32_t(width);
    out.height = std::uint32_t(height);
    out.anchor_x = float(block.x0 + layer.anchor_x * (block.x1 - block.x0) - left);
    out.anchor_y = float(block.y0 + layer.anchor_y * (block.y1 - block.y0) - top);
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        std::memcpy(&out.pixels[std::size_t(y) * out.width * 4], data + std::ptrdiff_t(y) * stride, out.width * 4);
    }
    return out;
}

}  // namespace tavik::preview
