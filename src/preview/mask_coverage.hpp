#pragma once
// How much one clip mask covers a point of the canvas, with its feathered
// edge, expansion, inversion and opacity. The live colour preview's mask
// plane is built from this, one value per texel.
//
//   MaskCoverageSpec box{.feather = 10, .x = 0.25, .y = 0.25, .width = 0.5, .height = 0.5, .kind = 1};
//   coverage(box, 0.25, 0.5, 1920, 1080);  // 0.5: on the outline, in the middle of the soft edge

#include <cstdint>
#include <vector>

namespace tavik::preview {

struct MaskCoverageSpec {
    std::vector<double> points;  // polygon vertices as x, y pairs, normalised to the canvas
    double opacity = 1;
    double feather = 0;    // soft edge width, pixels; 0 or less is a hard edge
    double expansion = 0;  // pixels the shape grows by (negative shrinks)
    double x = 0;          // normalised: ellipse centre, rectangle top-left corner
    double y = 0;
    double width = 0;  // normalised: ellipse radii, rectangle size
    double height = 0;
    std::uint32_t kind = 0;  // 0 ellipse, 1 rectangle, 2 polygon; others cover nothing
    std::uint32_t mode = 0;  // how the plane builder combines masks; not read here
    bool inverted = false;
    friend bool operator==(const MaskCoverageSpec&, const MaskCoverageSpec&) = default;
};

// The coverage in 0..1 of the point (px, py), normalised canvas
// coordinates, on a canvas of width × height pixels.
double coverage(const MaskCoverageSpec& spec, double px, double py, double width, double height);

}  // namespace tavik::preview
