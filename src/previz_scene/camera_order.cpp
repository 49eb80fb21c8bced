#include "previz_scene/camera_order.hpp"

#include <algorithm>
#include <compare>

namespace tavik::previz_scene {

std::vector<Camera> camera_order(std::vector<Camera> cameras) {
    std::ranges::stable_sort(cameras, [](const Camera& a, const Camera& b) { return std::strong_order(a.in, b.in) < 0; });
    return cameras;
}

}  // namespace tavik::previz_scene
