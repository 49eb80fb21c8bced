#pragma once
// The union of boxes given by centre and half extents, for the bounds of a
// prop or a folded group; fmin/fmax skip a NaN side. No box gives zeros.

#include <cmath>
#include <limits>

#include "previz_parts/props.hpp"

namespace tavik::previz_parts {

class BoundsUnion {
public:
    void add(const Vec3& centre, const Vec3& half) {
        for (int i = 0; i < 3; ++i) {
            min_[i] = std::fmin(min_[i], centre[i] - half[i]);
            max_[i] = std::fmax(max_[i], centre[i] + half[i]);
        }
        any_ = true;
    }
    Bounds bounds() const { return any_ ? Bounds{min_, max_} : Bounds{}; }

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    Vec3 min_{kInf, kInf, kInf};
    Vec3 max_{-kInf, -kInf, -kInf};
    bool any_ = false;
};

}  // namespace tavik::previz_parts
