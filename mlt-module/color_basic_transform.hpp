// The basic-colour filter's per-frame transform from its six parameters,
// header-only so that the application's live preview grades a picture with
// exactly the factors the filter renders with.
#pragma once

#include <cmath>

#include "color_basic_pixels.hpp"

namespace tavik::module::color_basic {

using Transform = tavik_color_basic_transform;

// Temperature and tint become channel gains normalised to keep the luma
// of grey; exposure is in stops.
inline Transform make_transform(double brightness, double contrast, double saturation, double temperature,
                                double tint, double exposure) {
    const auto t = static_cast<float>(temperature);
    const auto n = static_cast<float>(tint);
    const float kt = std::pow(2.3f, t);
    const float kt_inverse = std::pow(2.3f, -t);
    const float kg = std::pow(1.5f, n);
    const float kg_inverse = std::pow(1.5f, -n);
    const float norm = 0.2126f * kt * kg + 0.7152f * kg_inverse + 0.0722f * kt_inverse * kg;
    return {static_cast<float>(brightness),
            static_cast<float>(contrast),
            static_cast<float>(saturation),
            std::exp2(static_cast<float>(exposure)),
            kt * kg / norm,
            kg_inverse / norm,
            kt_inverse * kg / norm};
}

}  // namespace tavik::module::color_basic
