#include "preview/text_raster/ass_drawing.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "preview/text_raster/ass_drawing_metrics.hpp"
#include "src/preview/text_raster/coverage_compare.hpp"
#include "support/libass_renderer.hpp"

namespace tavik::preview::text_raster {
namespace {

// Records the path as text: "M x y", "L x y", "C x1 y1 x2 y2 x3 y3", "Z".
class RecordingSink final : public DrawingPathSink {
public:
    std::vector<std::string> ops;
    std::vector<double> coordinates;
    void move_to(double x, double y) override { add("M", {x, y}); }
    void line_to(double x, double y) override { add("L", {x, y}); }
    void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) override {
        add("C", {x1, y1, x2, y2, x3, y3});
    }
    void close_path() override { ops.emplace_back("Z"); }

private:
    void add(const char* op, std::initializer_list<double> xy) {
        std::string text = op;
        for (double v : xy) {
            coordinates.push_back(v);
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, " %g", v);
            text += buffer;
        }
        ops.push_back(text);
    }
};

struct PathCase {
    std::string drawing;
    bool drawn;
    std::vector<std::string> ops;
};

TEST(AssDrawingPath, EmitsTheSegmentsOfEachCommand) {
    // Identity mapping on whole drawing units (divisor 64). A line or curve
    // that starts a subpath first moves to the pen again, as m left it.
    const PathCase cases[] = {
        {"m 0 0 l 100 0 100 100", true, {"M 0 0", "M 0 0", "L 100 0", "L 100 100", "Z"}},
        {"l 10 10", false, {}},
        {"n 5 5 l 10 10", false, {}},
        {"m 0 0 b 10 0 20 0", false, {"M 0 0"}},
        {"m 0 0 b 10 0 20 0 30 5", true, {"M 0 0", "M 0 0", "C 10 0 20 0 30 5", "Z"}},
        {"m 0 0 l 10 0 x 10 10", true, {"M 0 0", "M 0 0", "L 10 0", "Z"}},
        // A new m closes the subpath that drew; a lone move draws nothing.
        {"m 0 0 l 5 0 m 9 9 l 9 1", true, {"M 0 0", "M 0 0", "L 5 0", "Z", "M 9 9", "M 9 9", "L 9 1", "Z"}},
        {"m 1 1 m 2 2", false, {"M 1 1", "M 2 2"}},
        // n continues the subpath: its points move while nothing is drawn.
        {"m 0 0 n 3 3 l 4 0", true, {"M 0 0", "M 3 3", "M 3 3", "L 4 0", "Z"}},
        {"m 0 0 l 1 1 n 3 3 l 4 0", true, {"M 0 0", "M 0 0", "L 1 1", "L 4 0", "Z"}},
        {"m 0 0 s 10 0", false, {"M 0 0"}},  // s needs three points
        {"m 0 0 c", false, {"M 0 0"}},       // no open spline
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        EXPECT_EQ(append_drawing_path(sink, c.drawing, {}, 64.0), c.drawn) << c.drawing;
        EXPECT_EQ(sink.ops, c.ops) << c.drawing;
    }
}

TEST(AssDrawingPath, ClosedSplineIsFourBezierSegments) {
    RecordingSink sink;
    ASSERT_TRUE(append_drawing_path(sink, "m 0 0 s 10 0 10 10 0 10 c", {}, 1.0));
    // Control points (0,0) (640,0) (640,640) (0,640) in 1/64 units; the first
    // segment starts near (P0 + 4 P1 + P2) / 6 with truncating divisions.
    ASSERT_EQ(sink.ops.size(), 7u);
    EXPECT_EQ(sink.ops[0], "M 0 0");
    EXPECT_EQ(sink.ops[1], "M 534 106");
    EXPECT_EQ(sink.ops[2], "C 640 213 640 427 534 534");
    EXPECT_EQ(std::count_if(sink.ops.begin(), sink.ops.end(), [](const auto& op) { return op[0] == 'C'; }), 4);
    EXPECT_EQ(sink.ops.back(), "Z");
    // p after an open spline extends it by one segment per point.
    RecordingSink extended;
    ASSERT_TRUE(append_drawing_path(extended, "m 0 0 s 10 0 10 10 0 10 p -10 5 -5 0", {}, 1.0));
    EXPECT_EQ(std::count_if(extended.ops.begin(), extended.ops.end(), [](const auto& op) { return op[0] == 'C'; }),
              3);
}

TEST(AssDrawingPath, MappingAndDivisorPlaceEveryPoint) {
    RecordingSink sink;
    // x' = 7 + 2 × x / 128, y' = 100 − 3 × y / 128 (a y-up target).
    ASSERT_TRUE(append_drawing_path(sink, "m 0 0 l 64 32", {7, 2, 100, -3}, 128.0));
    EXPECT_EQ(sink.ops, (std::vector<std::string>{"M 7 100", "M 7 100", "L 71 52", "Z"}));
}

TEST(AssDrawingPath, ExtremeNumbersStayInsideTheThirtyTwoBitRange) {
    // Spline differences of saturated coordinates need 33 bits and more;
    // they are computed wide and saturated, never overflowed.
    const char* drawings[] = {
        "m 0 0 s 1e999 1e999 -1e999 -1e999 1e999 1e999 p -1e999 0 1e999 -1e999 c",
        "m -1e999 -1e999 s 1e999 -1e999 1e999 1e999 -1e999 1e999 c",
        "m 1e999 1e999 b -1e999 -1e999 1e999 -1e999 -1e999 1e999 l -1e999 -1e999",
        "m 0 0 1e999 1e999 -1e999 -1e999 p 1e999 -1e999 -1e999 1e999",
    };
    for (const char* d : drawings) {
        RecordingSink sink;
        EXPECT_TRUE(append_drawing_path(sink, d, {}, 1.0)) << d;
        for (double v : sink.coordinates) {
            ASSERT_TRUE(v >= INT32_MIN && v <= INT32_MAX) << d << ": " << v;
        }
    }
}

TEST(AssDrawingPath, CairoFillCoversTheDrawing) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 120), &cairo_surface_destroy);
    ASSERT_EQ(cairo_image_surface_get_stride(surface.get()), 4 * 120);
    cairo_t* cr = cairo_create(surface.get());
    ASSERT_TRUE(append_drawing_path(cr, "m 0 0 l 100 0 100 100 0 100", {10, 1, 10, 1}, 64.0));
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    const auto plane = test_support::alpha_plane(surface.get());
    EXPECT_EQ(test_support::alpha_sum(plane), 100.0 * 100.0 * 255.0);
    const auto box = test_support::covered_box(plane, 120);
    ASSERT_TRUE(box);
    EXPECT_EQ(std::tie(box->x0, box->y0, box->x1, box->y1), std::make_tuple(10, 10, 110, 110));
}

// libass as the reference: the same drawing at \p1 and \p2, top-left
// aligned at a position, against our path filled at the same place.
TEST(AssDrawingPath, MatchesLibassCoverage) {
    struct Case {
        const char* drawing;
        int level;
    };
    const Case cases[] = {
        {"m 0 0 l 120 0 120 80 60 120 0 80", 1},
        {"m 0 0 b 100 0 150 50 150 100 b 150 150 50 150 0 100 l 0 0", 1},
        {"m 0 0 s 200 0 200 160 0 160 c", 1},
        {"m 0 0 l 240 0 240 160 0 160 m 40 40 l 40 120 200 120 200 40", 2},
    };
    tavik::test::LibassRenderer ass(640, 360);
    for (const auto& c : cases) {
        const std::string text = "{\\an7\\pos(100,50)\\p" + std::to_string(c.level) + "}" + c.drawing;
        const auto reference = test_support::libass_alpha(ass.render(text, 1000, 500));

        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 360), &cairo_surface_destroy);
        cairo_t* cr = cairo_create(surface.get());
        ASSERT_TRUE(append_drawing_path(cr, c.drawing, {100, 1, 50, 1}, 64.0 * drawing_divisor(c.level)));
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface.get());
        const auto ours = test_support::alpha_plane(surface.get());

        test_support::expect_same_coverage(ours, reference, 640, c.drawing);
    }
}

}  // namespace
}  // namespace tavik::preview::text_raster
