#pragma once
// An ASS drawing turned into path segments: moves, lines, cubic Béziers
// (the `s`/`p`/`c` B-splines emitted as Béziers) and closes, through an
// affine mapping from 1/64 drawing units to the caller's coordinates.
//
//   DrawingMapping to_pixels{.a_x = x0, .b_x = kx, .a_y = y0, .b_y = ky};
//   if (append_drawing_path(cr, "m 0 0 l 100 0 100 100", to_pixels, 1.0)) cairo_fill(cr);

#include <cstdint>
#include <string_view>

typedef struct _cairo cairo_t;

namespace tavik::preview::text_raster {

// A point (x, y) in 1/64 drawing units lands at
// (a_x + b_x × x / divisor, a_y + b_y × y / divisor), in 64-bit floats so
// that no mapped coordinate overflows. A y-up target gives a negative b_y.
struct DrawingMapping {
    double a_x = 0;
    double b_x = 1;
    double a_y = 0;
    double b_y = 1;
};

class DrawingPathSink {
public:
    virtual ~DrawingPathSink() = default;
    virtual void move_to(double x, double y) = 0;
    virtual void line_to(double x, double y) = 0;
    virtual void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) = 0;
    virtual void close_path() = 0;
};

// Appends the drawing; true when any line or curve was drawn.
bool append_drawing_path(DrawingPathSink& sink, std::string_view text, const DrawingMapping& mapping,
                         double divisor);

// The same, added to the current path of `cr` (user space).
bool append_drawing_path(cairo_t* cr, std::string_view text, const DrawingMapping& mapping, double divisor);

}  // namespace tavik::preview::text_raster
