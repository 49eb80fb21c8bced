#pragma once
// What the colour preview's sources share: the milliseconds a preview or a
// baseline took, as its reply reports them.

#include <chrono>

namespace tavik::commands::metal_preview::program::color_preview {

inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tavik::commands::metal_preview::program::color_preview
