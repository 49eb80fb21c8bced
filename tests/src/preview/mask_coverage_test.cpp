#include "preview/mask_coverage.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace tavik::preview {
namespace {

constexpr double W = 1000, H = 500;

MaskCoverageSpec rectangle(double feather = 0) {
    // Pixels 200..600 × 100..300.
    return {.feather = feather, .x = 0.2, .y = 0.2, .width = 0.4, .height = 0.4, .kind = 1};
}

MaskCoverageSpec triangle() {
    return {.points = {0.1, 0.1, 0.9, 0.1, 0.5, 0.9}, .kind = 2};
}

struct Case {
    std::string name;
    MaskCoverageSpec spec;
    double px_pixels, py_pixels;  // the point in canvas pixels
    double expected;
};

TEST(MaskCoverage, CoverageOfEachKind) {
    MaskCoverageSpec ellipse{.x = 0.5, .y = 0.5, .width = 0.2, .height = 0.2, .kind = 0};  // radii 200 × 100
    MaskCoverageSpec soft_ellipse = ellipse;
    soft_ellipse.feather = 10;
    MaskCoverageSpec grown = rectangle();
    grown.expansion = 20;
    MaskCoverageSpec shrunk = rectangle();
    shrunk.expansion = -20;
    MaskCoverageSpec faint = rectangle();
    faint.opacity = 0.25;
    MaskCoverageSpec loud = rectangle();
    loud.opacity = 4;
    MaskCoverageSpec inverted = rectangle();
    inverted.inverted = true;
    MaskCoverageSpec line{.points = {0.1, 0.1, 0.9, 0.9}, .kind = 2};
    MaskCoverageSpec line_inverted = line;
    line_inverted.inverted = true;
    line_inverted.opacity = 0.5;
    MaskCoverageSpec flat_ellipse = ellipse;
    flat_ellipse.width = 0;
    MaskCoverageSpec unknown = rectangle();
    unknown.kind = 3;

    const Case cases[] = {
        {"hard rectangle inside", rectangle(), 400, 200, 1},
        {"hard rectangle on its outline", rectangle(), 200, 200, 1},
        {"hard rectangle corner", rectangle(), 600, 300, 1},
        {"hard rectangle just outside", rectangle(), 600.5, 200, 0},
        {"feathered on the outline", rectangle(10), 200, 200, 0.5},
        {"feathered 5 px outside", rectangle(10), 195, 200, 0},
        {"feathered 5 px inside", rectangle(10), 205, 200, 1},
        {"feathered 2.5 px outside", rectangle(10), 197.5, 200, 0.15625},  // e = 0.25
        {"expanded covers 20 px out", grown, 181, 200, 1},
        {"shrunk leaves the edge", shrunk, 210, 200, 0},
        {"opacity multiplies", faint, 400, 200, 0.25},
        {"opacity is clamped", loud, 400, 200, 1},
        {"inverted inside", inverted, 400, 200, 0},
        {"inverted outside", inverted, 50, 50, 1},
        {"ellipse centre", ellipse, 500, 250, 1},
        {"ellipse on the rim", soft_ellipse, 700, 250, 0.5},
        {"ellipse outside", ellipse, 500, 360, 0},
        {"degenerate ellipse", flat_ellipse, 500, 250, 1},
        {"degenerate ellipse aside", flat_ellipse, 501, 250, 0},
        {"triangle inside", triangle(), 500, 150, 1},
        {"triangle outside", triangle(), 150, 400, 0},
        {"two vertices cover nothing", line, 500, 250, 0},
        {"inverted, they cover all", line_inverted, 500, 250, 0.5},
        {"unknown kind", unknown, 400, 200, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(coverage(c.spec, c.px_pixels / W, c.py_pixels / H, W, H), c.expected, 1e-9) << c.name;
    }
}

TEST(MaskCoverage, PolygonDistanceAndHorizontalEdges) {
    MaskCoverageSpec soft = triangle();
    soft.feather = 10;
    // The top edge is horizontal at y = 50 px: on it, half covered; a
    // point level with it to the side never counts as a crossing.
    EXPECT_NEAR(coverage(soft, 0.5, 0.1, W, H), 0.5, 1e-9);
    EXPECT_NEAR(coverage(triangle(), 0.05, 0.1, W, H), 0, 1e-9);
    EXPECT_NEAR(coverage(triangle(), 0.5, 0.1 + 1e-9, W, H), 1, 1e-9);
    // 5 px above the top edge with a feather of 10: fully outside.
    EXPECT_NEAR(coverage(soft, 0.5, 0.09, W, H), 0, 1e-9);
}

TEST(MaskCoverage, NotANumberCoversNothing) {
    MaskCoverageSpec bad = rectangle();
    bad.opacity = std::nan("");
    EXPECT_EQ(coverage(bad, 0.4, 0.4, W, H), 0);
}

}  // namespace
}  // namespace tavik::preview
