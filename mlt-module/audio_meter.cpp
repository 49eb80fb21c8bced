#include "audio_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

double to_db(double v) { return std::isfinite(v) && v > 1e-5 ? std::max(20.0 * std::log10(v), -100.0) : -100.0; }

} // namespace

extern "C" {

int tavik_audio_meter_f32le(const float* samples, int sample_count, int stride, tavik_audio_meter_levels* levels) {
    if (samples == nullptr || levels == nullptr || sample_count < 1 || stride < 1) {
        return 1;
    }
    const int right_channel = stride >= 2 ? 1 : 0;
    double peak[2] = {0.0, 0.0};
    double squares[2] = {0.0, 0.0};
    for (int i = 0; i < sample_count; ++i) {
        const float* frame = samples + static_cast<ptrdiff_t>(i) * stride;
        const float values[2] = {frame[0], frame[right_channel]};
        for (int c = 0; c < 2; ++c) {
            const double v = std::isfinite(values[c]) ? static_cast<double>(values[c]) : 0.0;
            peak[c] = std::max(peak[c], std::abs(v));
            squares[c] += v * v;
        }
    }
    levels->left_peak_db = to_db(peak[0]);
    levels->right_peak_db = to_db(peak[1]);
    levels->left_rms_db = to_db(std::sqrt(squares[0] / sample_count));
    levels->right_rms_db = to_db(std::sqrt(squares[1] / sample_count));
    return 0;
}

} // extern "C"
