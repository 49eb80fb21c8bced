#include "preview/state_types.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::preview {
namespace {

// Saturating conversion: NaN gives 0, anything above the range its top.
std::uint32_t to_u32(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

bool usable(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

}  // namespace

std::pair<std::uint32_t, std::uint32_t> PreviewBounds::drawable_dimensions() const {
    const double pw = width * scale_factor;
    const double ph = scale_factor * height;
    const double r = resolution_scale;
    double w = std::round(pw * r);
    double h = ph * r;
    if (usable(content_width) && usable(content_height)) {
        const double cw = *content_width;
        const double ch = *content_height;
        const double aspect = pw / ph;
        if (!std::isfinite(aspect) || !(aspect > 0)) {
            // Keeps the panel size computed above.
        } else if (aspect >= cw / ch) {
            h = ch * r;
            w = std::round(aspect * h);
        } else {
            w = std::round(cw * r);
            h = cw * r / aspect;
        }
    }
    h = std::round(h);
    std::uint32_t out_w = std::max<std::uint32_t>(to_u32(w), 1);
    std::uint32_t out_h = std::max<std::uint32_t>(to_u32(h), 1);
    const std::uint32_t larger = std::max(out_w, out_h);
    if (larger > kMaxDrawableSide) {
        const double s = static_cast<double>(kMaxDrawableSide) / larger;
        out_w = to_u32(std::round(out_w * s));
        out_h = to_u32(std::round(out_h * s));
    }
    return {std::max<std::uint32_t>(out_w, 1), std::max<std::uint32_t>(out_h, 1)};
}

}  // namespace tavik::preview

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::preview::PreviewBounds);
