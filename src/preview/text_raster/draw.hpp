#pragma once
// Painting untransformed text layers into tightly sized bitmaps: one line
// (`rasterize_to_bbox`) or wrapped lines (`rasterize_wrapped`), with
// strokes, outer outlines, karaoke sweeps, shadows, backgrounds and the
// strike bar. Bitmaps are cairo ARGB32 image surfaces over the caller's
// buffer (premultiplied B, G, R, A bytes), drawn through one flip matrix in
// a y-up space whose origin is the bottom-left corner.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "preview/preview_error.hpp"
#include "preview/text_types.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace tavik::preview::text_raster {

// tan 12°: the slant the painters give italic text without runs.
inline constexpr double kItalicSlant = 0.21255656167002213;

// A cairo context over a caller's buffer of width × 4 bytes per row, y up.
class BitmapContext {
public:
    BitmapContext() = default;
    BitmapContext(cairo_surface_t* surface, cairo_t* cr) : surface_(surface), cr_(cr) {}
    BitmapContext(BitmapContext&& other) noexcept;
    BitmapContext& operator=(BitmapContext&& other) noexcept;
    ~BitmapContext();

    cairo_t* get() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }
    // Pushes drawing into the buffer (and orders the bytes B, G, R, A on
    // any host).
    void finish();

private:
    void release();

    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

std::expected<BitmapContext, MetalPreviewError> make_bitmap_context(std::uint8_t* buffer, std::uint32_t width,
                                                                   std::uint32_t height);

// Drawing under a shadow: text is drawn into `cr()`, and `finish()` casts
// the shadow of everything drawn there (its coverage moved by the offset,
// y up, and blurred with σ = blur ÷ 2) onto the bitmap, then lays the
// drawing over it. Without a shadow `cr()` is the bitmap's own context.
class ShadowedDrawing {
public:
    ShadowedDrawing(BitmapContext& target, std::uint32_t width, std::uint32_t height,
                    const std::optional<TextShadowSpec>& shadow);
    ~ShadowedDrawing();
    ShadowedDrawing(const ShadowedDrawing&) = delete;
    ShadowedDrawing& operator=(const ShadowedDrawing&) = delete;

    cairo_t* cr() const;
    // Whether cr() draws on a layer of its own, transparent until drawn on.
    bool own_layer() const { return shadow_.has_value(); }
    void finish();

private:
    BitmapContext& target_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::optional<TextShadowSpec> shadow_;
    std::vector<std::uint8_t> scratch_;
    BitmapContext layer_;
    bool finished_ = false;
};

ShadowedDrawing apply_shadow(BitmapContext& target, std::uint32_t width, std::uint32_t height,
                             const std::optional<TextShadowSpec>& shadow);

// Fills (0, 0, width, height).
void draw_background(cairo_t* cr, const Rgba& color, double width, double height);
// The strike bar of a line whose baseline start is the origin.
void draw_strikethrough(cairo_t* cr, const Rgba& color, double width, double ascent);

std::expected<CaptionBitmap, MetalPreviewError> rasterize_to_bbox(const ActiveTextLayer& layer, double scale);
std::expected<CaptionBitmap, MetalPreviewError> rasterize_wrapped(const ActiveTextLayer& layer, bool fixed_box,
                                                                 double box_width, double scale);

// The single-line painter's margins: the base of ceil(max(scale, 1) × 2)
// and the decoration room of strokes, shadows and backgrounds.
double base_margin(double scale);
double decoration_margin(const ActiveTextLayer& layer);

}  // namespace tavik::preview::text_raster
