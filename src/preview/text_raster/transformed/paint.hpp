#pragma once
// The direct path of the transformed rasteriser: every placed run painted
// with cairo, rotated about the layer's rotation origin, scaled and
// sheared about its line origin, with its outer outline, its shadow,
// underline and strikeout, or its ASS drawing in place of its glyphs.

#include <cstdint>
#include <expected>

#include "preview/preview_error.hpp"
#include "preview/text_raster/draw.hpp"
#include "preview/text_raster/transformed/geometry.hpp"

namespace tavik::preview::text_raster::paint {

// Paints the layout's runs on `target` (a bitmap of width × height whose
// current transform maps layout space onto it). Always succeeds.
std::expected<void, MetalPreviewError> draw_runs(BitmapContext& target, std::uint32_t width, std::uint32_t height,
                                                 const ActiveTextLayer& layer, const WrappedLayout& layout,
                                                 double content_height, double origin_x, double origin_y);

// What lies under a run when it is painted: `Clear` for a surface still
// transparent wherever the run reaches (it is then drawn without groups),
// `Painted` when it may not be.
enum class Backdrop : std::uint8_t { Painted, Clear };

// Paints one placed run on `cr`.
void draw_run_shape(cairo_t* cr, const ActiveTextLayer& layer, const RunGeometry& g, double origin_x,
                    double origin_y, Backdrop backdrop = Backdrop::Painted);

// Underline and strike bars: 5.5 % of the run's height, at least 1 pixel.
double underline_thickness(double run_height);

// The shear that keeps sheared glyphs and their decorations together once
// the run's scale is applied: b = sy × shy / sx, c = sx × shx / sy.
void concat_scale_corrected_shear(cairo_t* cr, const RunGeometry& g);

}  // namespace tavik::preview::text_raster::paint
