#pragma once
// Where the ink of a picture lies, for comparing two renderers' pictures of
// one text: the ink's centre and the direction of its long axis in
// degrees, with screen y pointing down (a line rising to the right has a
// negative direction).
//
//   const Ink ink = ink_of(weights, width, height);   // weights 0..1, row by row

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace tavik::test {

struct Ink {
    double cx = 0;
    double cy = 0;
    double degrees = 0;
    double mass = 0;
};

inline Ink ink_of(const std::vector<double>& weight, int width, int height) {
    Ink ink;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double w = weight[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            ink.mass += w;
            ink.cx += w * x;
            ink.cy += w * y;
        }
    }
    if (ink.mass <= 0) return ink;
    ink.cx /= ink.mass;
    ink.cy /= ink.mass;
    double xx = 0, yy = 0, xy = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double w = weight[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            xx += w * (x - ink.cx) * (x - ink.cx);
            yy += w * (y - ink.cy) * (y - ink.cy);
            xy += w * (x - ink.cx) * (y - ink.cy);
        }
    }
    ink.degrees = 0.5 * std::atan2(2 * xy, xx - yy) * 180 / std::numbers::pi;
    return ink;
}

}  // namespace tavik::test
