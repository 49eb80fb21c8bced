#include "preview/text_raster/draw.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include <cairo.h>

#include "preview/text_raster/attr.hpp"
#include "preview/text_raster/frame.hpp"
#include "preview/text_raster/outline.hpp"
#include "preview/text_raster/shadow.hpp"
#include "preview/text_raster/size_limit.hpp"
#include "preview/text_raster/transformed/alpha_effects.hpp"
#include "preview/text_raster/typeset.hpp"

namespace tavik::preview::text_raster {

namespace {

MetalPreviewError context_failure() { return MetalPreviewError::text_rasterization("CGBitmapContextCreateWithData"); }

void concat_italic_shear(cairo_t* cr) {
    cairo_matrix_t shear;
    cairo_matrix_init(&shear, 1, 0, kItalicSlant, 1, 0, 0);
    cairo_transform(cr, &shear);
}

// A syllable in progress on a sweep run, once per (start, length), in run order.
struct Sweep {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    double progress = 0;
};

std::vector<Sweep> sweeps_in_progress(const ActiveTextLayer& layer) {
    std::vector<Sweep> out;
    for (const TextRunSpec& run : layer.runs) {
        if (!run.karaoke || run.karaoke->mode != types::caption::CaptionKaraokeMode::Sweep) continue;
        const auto& k = *run.karaoke;
        if (!(k.progress > 0 && k.progress < 1) || k.word_length_utf16 == 0) continue;
        const bool seen = std::any_of(out.begin(), out.end(), [&](const Sweep& s) {
            return s.start == k.word_start_utf16 && s.length == k.word_length_utf16;
        });
        if (!seen) out.push_back({k.word_start_utf16, k.word_length_utf16, double(k.progress)});
    }
    return out;
}

// The band the sung overlay is clipped to, about the baseline at (x, y).
void clip_karaoke_band(cairo_t* cr, double x, double y, double from, double width, const TextLine& line) {
    cairo_rectangle(cr, x + from, y - line.descent - line.leading - 4, width,
                    line.ascent + line.descent + line.leading + 8);
    cairo_clip(cr);
}

// The line drawn at (x, y), its outer outlines first inside one group.
void draw_text_line(cairo_t* cr, const ActiveTextLayer& layer, const TextLine& line, std::uint32_t paragraph_start,
                    double x, double y) {
    if (!has_outer_outline(layer)) {
        line.draw(cr, x, y);
        return;
    }
    cairo_push_group(cr);
    draw_line(cr, layer, line, paragraph_start, x, y);
    line.draw(cr, x, y);
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
}

// The painters' bitmap: zeroed, of the checked size, with its context and
// the layer's background filled over all of it, margins included.
struct Canvas {
    CaptionBitmap bitmap;
    BitmapContext context;
};

std::expected<Canvas, MetalPreviewError> new_canvas(const ActiveTextLayer& layer, const BitmapSize& size) {
    Canvas canvas;
    canvas.bitmap.width = size.width;
    canvas.bitmap.height = size.height;
    canvas.bitmap.pixels.assign(std::size_t(size.width) * size.height * 4, 0);
    // The context draws into the vector's buffer, which moving the canvas keeps.
    auto context = make_bitmap_context(canvas.bitmap.pixels.data(), size.width, size.height);
    if (!context) return std::unexpected(context.error());
    canvas.context = std::move(*context);
    if (layer.background) draw_background(canvas.context.get(), layer.background->color, size.width, size.height);
    return canvas;
}

// The finished bitmap with the layer's anchor in it.
CaptionBitmap finished(Canvas& canvas, const ActiveTextLayer& layer) {
    canvas.context.finish();
    canvas.context = BitmapContext();
    CaptionBitmap bitmap = std::move(canvas.bitmap);
    bitmap.anchor_x = layer.anchor_x * float(bitmap.width);
    bitmap.anchor_y = layer.anchor_y * float(bitmap.height);
    return bitmap;
}

// Every shadowed run of a layer draws on a scratch bitmap of the layer's
// size: one buffer per thread serves them in turn, so each is cleared
// rather than allocated (and faulted in) again. Larger ones are not kept.
constexpr std::size_t kKeptScratchBytes = std::size_t(16) << 20;

std::vector<std::uint8_t>& spare_scratch() {
    thread_local std::vector<std::uint8_t> spare;
    return spare;
}

}  // namespace

BitmapContext::BitmapContext(BitmapContext&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), cr_(std::exchange(other.cr_, nullptr)) {}

BitmapContext& BitmapContext::operator=(BitmapContext&& other) noexcept {
    if (this != &other) {
        release();
        surface_ = std::exchange(other.surface_, nullptr);
        cr_ = std::exchange(other.cr_, nullptr);
    }
    return *this;
}

BitmapContext::~BitmapContext() { release(); }

void BitmapContext::release() {
    if (cr_ != nullptr) cairo_destroy(std::exchange(cr_, nullptr));
    if (surface_ != nullptr) cairo_surface_destroy(std::exchange(surface_, nullptr));
}

void BitmapContext::finish() {
    if (surface_ == nullptr) return;
    cairo_surface_flush(surface_);
    if constexpr (std::endian::native == std::endian::big) {
        // cairo keeps native 32-bit ARGB words; the bitmap's bytes are B, G, R, A.
        unsigned char* data = cairo_image_surface_get_data(surface_);
        const auto n = std::size_t(cairo_image_surface_get_stride(surface_)) *
                       std::size_t(cairo_image_surface_get_height(surface_));
        for (std::size_t i = 0; i + 3 < n; i += 4) {
            std::swap(data[i], data[i + 3]);
            std::swap(data[i + 1], data[i + 2]);
        }
    }
}

std::expected<BitmapContext, MetalPreviewError> make_bitmap_context(std::uint8_t* buffer, std::uint32_t width,
                                                                   std::uint32_t height) {
    if (buffer == nullptr || width == 0 || height == 0 || width > std::uint32_t(INT32_MAX / 4) ||
        height > std::uint32_t(INT32_MAX)) {
        return std::unexpected(context_failure());
    }
    // The bitmap has no row padding: cairo's stride must be exactly 4 × width.
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(width)) != int(width) * 4) {
        return std::unexpected(context_failure());
    }
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(buffer, CAIRO_FORMAT_ARGB32, int(width), int(height), int(width) * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::unexpected(context_failure());
    }
    cairo_t* cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return std::unexpected(context_failure());
    }
    // One flip: y up, the origin at the bottom-left corner.
    cairo_translate(cr, 0, double(height));
    cairo_scale(cr, 1, -1);
    return BitmapContext(surface, cr);
}

ShadowedDrawing::ShadowedDrawing(BitmapContext& target, std::uint32_t width, std::uint32_t height,
                                 const std::optional<TextShadowSpec>& shadow)
    : target_(target), width_(width), height_(height), shadow_(shadow) {
    if (!shadow_) return;
    scratch_.swap(spare_scratch());
    scratch_.assign(std::size_t(width) * height * 4, 0);
    auto layer = make_bitmap_context(scratch_.data(), width, height);
    if (layer) {
        layer_ = std::move(*layer);
        // The target's transform so far (margins, slant) carries over.
        cairo_matrix_t matrix;
        cairo_get_matrix(target_.get(), &matrix);
        cairo_set_matrix(layer_.get(), &matrix);
    } else {
        shadow_.reset();
    }
}

ShadowedDrawing::~ShadowedDrawing() {
    finish();
    // The surface goes before its buffer is handed on.
    layer_ = BitmapContext();
    std::vector<std::uint8_t>& spare = spare_scratch();
    if (scratch_.capacity() <= kKeptScratchBytes && scratch_.capacity() > spare.capacity()) spare.swap(scratch_);
}

cairo_t* ShadowedDrawing::cr() const { return shadow_ ? layer_.get() : target_.get(); }

void ShadowedDrawing::finish() {
    if (finished_ || !shadow_) {
        finished_ = true;
        return;
    }
    finished_ = true;
    cairo_surface_flush(layer_.surface());
    // Outside the box of what was drawn both the shadow and the drawing are
    // transparent: laying them there would change nothing.
    const transformed::PlaneBox drawn = transformed::nonzero_box(scratch_, width_, height_);
    if (drawn.empty()) return;
    cairo_surface_flush(target_.surface());
    paint_drop_shadow(cairo_image_surface_get_data(target_.surface()), scratch_.data(), width_, height_, drawn,
                      *shadow_);
    cairo_surface_mark_dirty(target_.surface());
    cairo_t* cr = target_.get();
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, drawn.x0, drawn.y0, drawn.x1 - drawn.x0, drawn.y1 - drawn.y0);
    cairo_clip(cr);
    cairo_set_source_surface(cr, layer_.surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

ShadowedDrawing apply_shadow(BitmapContext& target, std::uint32_t width, std::uint32_t height,
                             const std::optional<TextShadowSpec>& shadow) {
    return ShadowedDrawing(target, width, height, shadow);
}

void draw_background(cairo_t* cr, const Rgba& color, double width, double height) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_restore(cr);
}

void draw_strikethrough(cairo_t* cr, const Rgba& color, double width, double ascent) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_rectangle(cr, 0, 0.3 * ascent, width, std::max(0.06 * ascent, 1.0));
    cairo_fill(cr);
    cairo_restore(cr);
}

double base_margin(double scale) { return std::ceil(std::max(scale, 1.0) * 2); }

double decoration_margin(const ActiveTextLayer& layer) {
    const double shadow = layer.shadow ? double(layer.shadow->blur) +
                                             std::max(std::fabs(double(layer.shadow->offset_x)),
                                                      std::fabs(double(layer.shadow->offset_y)))
                                       : 0.0;
    const double stroke = layer.stroke ? double(layer.stroke->width) : 0.0;
    const double padding = layer.background ? double(layer.background->padding) : 0.0;
    return std::ceil(std::max(shadow + stroke, padding));
}

std::expected<CaptionBitmap, MetalPreviewError> rasterize_to_bbox(const ActiveTextLayer& layer, double scale) {
    if (auto ok = check_layer_font_sizes(layer); !ok) return std::unexpected(ok.error());
    const TextFont font = layer_font(layer);
    auto string = build_attr_string_with_content(layer.content, 0, layer, font, layer.fill_color);
    if (!string) return std::unexpected(string.error());
    const Typesetter typesetter(*string);
    const TextLine line = typesetter.create_line(0, (*string)->length());

    const double base = base_margin(scale);
    const double decoration = decoration_margin(layer);
    const double margin = base + decoration;
    const bool slanted = layer.italic && layer.runs.empty();
    const double taller = std::max(line.ascent, line.descent);
    const double slant_room = slanted ? std::ceil(taller * kItalicSlant) * 2 : 0;
    auto size = checked_text_bitmap_size(std::ceil(line.width) + 2 * base + 2 * decoration + slant_room,
                                         std::ceil(line.ascent + line.descent + line.leading) + 2 * base +
                                             2 * decoration);
    if (!size) return std::unexpected(size.error());

    auto canvas = new_canvas(layer, *size);
    if (!canvas) return std::unexpected(canvas.error());
    BitmapContext* context = &canvas->context;
    cairo_t* target = context->get();

    {
        cairo_save(target);
        const double baseline_y = double(size->height) - line.ascent - margin;
        if (slanted) {
            cairo_translate(target, margin + taller * kItalicSlant, baseline_y);
            concat_italic_shear(target);
        } else {
            cairo_translate(target, margin, baseline_y);
        }
        ShadowedDrawing shadowed = apply_shadow(*context, size->width, size->height, layer.shadow);
        cairo_t* cr = shadowed.cr();
        draw_text_line(cr, layer, line, 0, 0, 0);
        if (!layer.runs.empty()) {
            for (const Sweep& sweep : sweeps_in_progress(layer)) {
                const double x0 = line.offset_for_string_index(sweep.start);
                const double x1 = line.offset_for_string_index(saturating_end(sweep.start, sweep.length));
                const double fill_x = x0 + (x1 - x0) * sweep.progress;
                const double width = std::fabs(fill_x - x0);
                if (!(width > 0)) continue;
                auto overlay = build_overlay_attr_string(layer.content, 0, layer, font, layer.fill_color,
                                                         sweep.start, sweep.length);
                if (!overlay) return std::unexpected(overlay.error());
                const TextLine sung = Typesetter(*overlay).create_line(0, (*overlay)->length());
                cairo_save(cr);
                clip_karaoke_band(cr, 0, 0, std::min(x0, fill_x), width, line);
                sung.draw(cr, 0, 0);
                cairo_restore(cr);
            }
        } else if (layer.strikeout) {
            draw_strikethrough(cr, layer.fill_color, line.width, line.ascent);
        }
        shadowed.finish();
        cairo_restore(target);
    }
    return finished(*canvas, layer);
}

std::expected<CaptionBitmap, MetalPreviewError> rasterize_wrapped(const ActiveTextLayer& layer, bool fixed_box,
                                                                 double box_width, double scale) {
    const bool wrap = layer.wrap_width.has_value() || fixed_box;
    const double width = fixed_box ? box_width : layer.wrap_width.value_or(0.0f);
    auto built = build_layout(layer, wrap, fixed_box, width, scale);
    if (!built) return std::unexpected(built.error());
    const WrappedLayout& layout = *built;
    const double pad = layout.pad;
    const bool boxed = layer.box_height && *layer.box_height > 0;
    const double block = boxed ? std::max(double(*layer.box_height), 1.0) : layout.height;
    auto size = checked_text_bitmap_size(std::ceil(layout.width) + 2 * pad, std::ceil(block) + 2 * pad);
    if (!size) return std::unexpected(size.error());

    auto canvas = new_canvas(layer, *size);
    if (!canvas) return std::unexpected(canvas.error());
    BitmapContext* context = &canvas->context;

    const double height = size->height;
    const double shift =
        layer.caption_layout && boxed ? (height - 2 * pad - layout.height) * double(layer.anchor_y) : 0.0;
    const TextFont font = layer_font(layer);
    const bool slanted = layer.italic && layer.runs.empty();
    const double advance = layer.line_height > 0 ? double(layer.line_height) : 1.0;

    // Karaoke sweeps measured along all their lines together.
    struct Record {
        Sweep sweep;
        double total = 0;
        double swept = 0;
    };
    std::vector<Record> records;
    const auto part_in_line = [](const Sweep& s, const LineLayout& l) {
        const std::uint32_t line_from = saturating_end(l.paragraph_start, l.line_start);
        const std::uint32_t line_to = saturating_end(line_from, l.line_length);
        const std::uint32_t a = std::max(s.start, line_from);
        const std::uint32_t b = std::min(saturating_end(s.start, s.length), line_to);
        return std::pair<std::uint32_t, std::uint32_t>{a, std::max(a, b)};
    };
    if (!layer.runs.empty()) {
        for (const Sweep& sweep : sweeps_in_progress(layer)) {
            Record record{sweep, 0, 0};
            for (const LineLayout& l : layout.lines) {
                if (!l.line) continue;
                const auto [a, b] = part_in_line(sweep, l);
                if (b <= a) continue;
                record.total += std::fabs(l.line->offset_for_string_index(b - l.paragraph_start) -
                                          l.line->offset_for_string_index(a - l.paragraph_start));
            }
            records.push_back(record);
        }
    }

    {
        ShadowedDrawing shadowed = apply_shadow(*context, size->width, size->height, layer.shadow);
        cairo_t* cr = shadowed.cr();
        double pen = height - pad - shift;
        for (const LineLayout& l : layout.lines) {
            if (l.line) {
                const TextLine& line = *l.line;
                const double room = std::max(layout.width - l.width, 0.0);
                const double align_shift = layer.align == LineAlign::Center  ? room / 2
                                           : layer.align == LineAlign::Right ? room
                                                                             : 0.0;
                const double slant = slanted ? std::max(l.ascent, l.descent) * kItalicSlant : 0.0;
                double x = pad + align_shift + slant;
                double y = pen - l.ascent;
                cairo_save(cr);
                if (slanted) {
                    cairo_translate(cr, x, y);
                    concat_italic_shear(cr);
                    x = 0;
                    y = 0;
                }
                draw_text_line(cr, layer, line, l.paragraph_start, x, y);
                for (Record& record : records) {
                    const auto [a, b] = part_in_line(record.sweep, l);
                    if (b <= a) continue;
                    const double x0 = line.offset_for_string_index(a - l.paragraph_start);
                    const double x1 = line.offset_for_string_index(b - l.paragraph_start);
                    const double seg = std::fabs(x1 - x0);
                    const double sung =
                        std::min(seg, std::max(record.sweep.progress * record.total - record.swept, 0.0));
                    record.swept += seg;
                    if (!(sung > 0)) continue;
                    auto overlay = build_overlay_attr_string(l.text, l.paragraph_start, layer, font,
                                                             layer.fill_color, record.sweep.start,
                                                             record.sweep.length);
                    if (!overlay) return std::unexpected(overlay.error());
                    const TextLine sung_line = Typesetter(*overlay).create_line(l.line_start, l.line_length);
                    cairo_save(cr);
                    clip_karaoke_band(cr, x, y, x1 < x0 ? x0 - sung : x0, sung, line);
                    sung_line.draw(cr, x, y);
                    cairo_restore(cr);
                }
                if (layer.runs.empty() && layer.strikeout) {
                    cairo_save(cr);
                    cairo_translate(cr, x, y);
                    draw_strikethrough(cr, layer.fill_color, l.width, l.ascent);
                    cairo_restore(cr);
                }
                cairo_restore(cr);
            }
            pen -= advance * (l.ascent + l.descent + l.leading);
        }
        shadowed.finish();
    }
    return finished(*canvas, layer);
}

}  // namespace tavik::preview::text_raster
