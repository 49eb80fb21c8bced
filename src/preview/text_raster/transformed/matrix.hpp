#pragma once
// The perspective camera of ASS x and y rotations: a flat point turned
// about a centre (z, then x, then y) and seen from a camera at a distance
// on the z axis, and the way back from a screen point to the flat point.

#include <optional>
#include <utility>

namespace tavik::preview::text_raster::transformed {

struct WarpParams {
    float rotation_z = 0;  // degrees; 0 in a warp, z rotation is already in the flat bitmap
    float rotation_x = 0;
    float rotation_y = 0;
    double center_x = 0;
    double center_y = 0;
    double distance = 312.5;  // camera distance, pixels
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // output bounds
};

namespace matrix {

// The flat-bitmap point that projects onto screen point (a, b); none where
// the projection degenerates.
std::optional<std::pair<double, double>> unproject_point(const WarpParams& params, double a, double b);

}  // namespace matrix

}  // namespace tavik::preview::text_raster::transformed
