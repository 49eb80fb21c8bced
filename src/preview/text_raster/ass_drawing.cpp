#include "preview/text_raster/ass_drawing.hpp"

#include <array>
#include <vector>

#include <cairo.h>

#include "preview/text_raster/ass_drawing_tokens.hpp"

namespace tavik::preview::text_raster {

namespace {

using Wide = std::int64_t;

// One uniform cubic B-spline segment over control points p0..p3 as a
// Bézier, per coordinate. Every step is done in 64 bits (differences of two
// 32-bit coordinates need 33), divisions truncate toward zero, and only the
// results are held to 32 bits.
struct SplineSegment {
    Wide start, c1, c2, end;
};

SplineSegment spline_axis(Wide p0, Wide p1, Wide p2, Wide p3) {
    const Wide d = (p2 - p1) / 3;
    return {p1 - ((p1 - p0) / 3 - d) / 2, p1 + d, p2 - d, p2 + ((p3 - p2) / 3 - d) / 2};
}

class PathBuilder {
public:
    PathBuilder(DrawingPathSink& sink, const DrawingMapping& mapping, double divisor)
        : sink_(sink), mapping_(mapping), divisor_(divisor) {}

    bool run(const std::vector<DrawingCommand>& commands) {
        for (const auto& command : commands) {
            if (!step(command)) return false;
        }
        if (has_segment_) sink_.close_path();
        return drawn_;
    }

private:
    // False when the drawing must stop at once (an opening `n`).
    bool step(const DrawingCommand& command) {
        const auto& pts = command.points;
        switch (command.letter) {
            case 'm':
                moved_ = true;
                if (pts.empty()) return true;
                if (has_segment_) sink_.close_path();
                has_segment_ = false;
                for (const auto& p : pts) {
                    move_to(p);
                    visited_.push_back(p);
                }
                pen_ = pts.back();
                pen_set_ = true;
                return true;
            case 'n':
                if (!moved_ && !pen_set_) return false;
                if (pts.empty()) return true;
                for (const auto& p : pts) {
                    visited_.push_back(p);
                    if (!has_segment_) move_to(p);
                }
                pen_ = pts.back();
                pen_set_ = true;
                return true;
            case 'l':
                if (!pen_set_ || pts.empty()) return true;
                begin_segment_at_pen();
                for (const auto& p : pts) {
                    line_to(p);
                    visited_.push_back(p);
                }
                pen_ = pts.back();
                return true;
            case 'b': {
                const std::size_t triples = pts.size() / 3;
                if (!pen_set_ || triples == 0) return true;
                begin_segment_at_pen();
                for (std::size_t t = 0; t < triples; ++t) {
                    curve_to(pts[3 * t], pts[3 * t + 1], pts[3 * t + 2]);
                    for (std::size_t k = 0; k < 3; ++k) visited_.push_back(pts[3 * t + k]);
                }
                pen_ = pts[3 * triples - 1];
                return true;
            }
            case 's': {
                if (!pen_set_ || pts.size() < 3) return true;
                const DrawingPoint first = visited_.empty() ? pen_ : visited_.back();
                if (visited_.empty()) visited_.push_back(first);
                spline_first_ = {first, pts[0], pts[1]};
                spline_open_ = true;
                for (const auto& p : pts) extend_spline(p);
                return true;
            }
            case 'p':
                if (visited_.size() < 3) return true;
                for (const auto& p : pts) extend_spline(p);
                return true;
            case 'c':
                if (!spline_open_) return true;
                for (const auto& p : spline_first_) extend_spline(p);
                spline_open_ = false;
                return true;
            default: return true;
        }
    }

    // Adds `p` to the visited points and a segment over the last four.
    void extend_spline(const DrawingPoint& p) {
        visited_.push_back(p);
        if (visited_.size() < 4) return;
        const auto* q = &visited_[visited_.size() - 4];
        const auto x = spline_axis(q[0].x, q[1].x, q[2].x, q[3].x);
        const auto y = spline_axis(q[0].y, q[1].y, q[2].y, q[3].y);
        if (!has_segment_) move_to({saturate_i32(x.start), saturate_i32(y.start)});
        curve_to({saturate_i32(x.c1), saturate_i32(y.c1)}, {saturate_i32(x.c2), saturate_i32(y.c2)},
                 {saturate_i32(x.end), saturate_i32(y.end)});
    }

    void begin_segment_at_pen() {
        if (!has_segment_) move_to(pen_);
    }

    double map_x(const DrawingPoint& p) const { return mapping_.a_x + mapping_.b_x * (double(p.x) / divisor_); }
    double map_y(const DrawingPoint& p) const { return mapping_.a_y + mapping_.b_y * (double(p.y) / divisor_); }

    void move_to(const DrawingPoint& p) { sink_.move_to(map_x(p), map_y(p)); }
    void line_to(const DrawingPoint& p) {
        sink_.line_to(map_x(p), map_y(p));
        has_segment_ = drawn_ = true;
    }
    void curve_to(const DrawingPoint& a, const DrawingPoint& b, const DrawingPoint& c) {
        sink_.curve_to(map_x(a), map_y(a), map_x(b), map_y(b), map_x(c), map_y(c));
        has_segment_ = drawn_ = true;
    }

    DrawingPathSink& sink_;
    const DrawingMapping& mapping_;
    const double divisor_;
    DrawingPoint pen_;
    bool pen_set_ = false;
    bool has_segment_ = false;
    bool moved_ = false;
    bool drawn_ = false;
    std::vector<DrawingPoint> visited_;
    bool spline_open_ = false;
    std::array<DrawingPoint, 3> spline_first_{};
};

class CairoSink final : public DrawingPathSink {
public:
    explicit CairoSink(cairo_t* cr) : cr_(cr) {}
    void move_to(double x, double y) override { cairo_move_to(cr_, x, y); }
    void line_to(double x, double y) override { cairo_line_to(cr_, x, y); }
    void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) override {
        cairo_curve_to(cr_, x1, y1, x2, y2, x3, y3);
    }
    void close_path() override { cairo_close_path(cr_); }

private:
    cairo_t* cr_;
};

}  // namespace

bool append_drawing_path(DrawingPathSink& sink, std::string_view text, const DrawingMapping& mapping,
                         double divisor) {
    PathBuilder builder(sink, mapping, divisor);
    return builder.run(drawing_commands(tokenize(text)));
}

bool append_drawing_path(cairo_t* cr, std::string_view text, const DrawingMapping& mapping, double divisor) {
    CairoSink sink(cr);
    return append_drawing_path(sink, text, mapping, divisor);
}

}  // namespace tavik::preview::text_raster
