#include "audio_fade_gain.hpp"

#include <algorithm>
#include <cmath>

namespace {
double clamp_unit(double x) { return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0); }
} // namespace

extern "C" {

double tavik_audio_exponential_fade_gain(double x) {
    return std::exp((1.0 - clamp_unit(x)) * -11.512925464970227);
}

double tavik_audio_fade_gain(int curve, double x) {
    const double t = clamp_unit(x);
    if (curve == 3) {
        return tavik_audio_exponential_fade_gain(t);
    }
    if (curve == 2) {
        return std::sin(t * 1.5707963267948966);
    }
    return t;
}

} // extern "C"
