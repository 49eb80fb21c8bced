#include "window_clamp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::window_clamp {

namespace {

std::int32_t saturate(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t saturate_size(double value) {
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t add_sizes(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t sum = std::uint64_t{a} + b;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
}

// One axis: origin o, length L of the work area, minimum m, position p and
// length s of the frame.
std::pair<std::int32_t, std::uint32_t> clamp_axis(std::int32_t o, std::uint32_t L, std::uint32_t m,
                                                  std::int32_t p, std::uint32_t s) {
    const std::uint32_t effective_minimum = std::min(m, L);
    const std::uint32_t length = std::min(std::max(s, effective_minimum), L);
    const std::int32_t far = saturate(std::int64_t{o} + L - length);
    std::int32_t position = p < std::min(o, far) ? o : p;
    position = std::min(position, far);
    return {position, length};
}

}  // namespace

Size minimum_outer_size(double scale, Size decorations) {
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    return {add_sizes(saturate_size(std::round(MIN_WIDTH_POINTS * scale)), decorations.width),
            add_sizes(saturate_size(std::round(MIN_HEIGHT_POINTS * scale)), decorations.height)};
}

std::optional<Frame> clamp_to_work_area_with_minimum(Frame frame, Frame work_area, Size minimum) {
    const auto [x, width] = clamp_axis(work_area.x, work_area.width, minimum.width, frame.x, frame.width);
    const auto [y, height] = clamp_axis(work_area.y, work_area.height, minimum.height, frame.y, frame.height);
    const Frame clamped{x, y, width, height};
    if (clamped == frame) return std::nullopt;
    return clamped;
}

}  // namespace tavik::window_clamp
