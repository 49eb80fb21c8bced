// tavik.audio_fade: fades a clip's sound in at its start or out at its end.
#include "audio_fade_gain.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

#include <cstddef>

namespace {

using namespace tavik::module;

int fade_get_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                   int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    *format = mlt_audio_f32le;
    const int error = mlt_frame_get_audio(frame, buffer, format, frequency, channels, samples);
    if (error != 0 || *buffer == nullptr || *samples <= 0 || *channels <= 0 || *format != mlt_audio_f32le) {
        return error;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int duration = mlt_properties_get_int(properties, "duration");
    if (duration <= 0) {
        return 0;
    }
    const bool fade_out = mlt_properties_get_int(properties, "edge") == 1;
    const int curve = mlt_properties_get_int(properties, "curve");
    const double position = static_cast<double>(mlt_filter_get_position(filter, frame));
    const double length = static_cast<double>(mlt_filter_get_length2(filter, frame));
    auto* data = static_cast<float*>(*buffer);
    const int n = *samples;
    const int count = *channels;
    // Reciprocals instead of two divisions per sample: the gain differs by
    // an ulp of a double at most, far below the float it is applied as.
    const double per_sample = 1.0 / n;
    const double per_frame = 1.0 / duration;
    for (int i = 0; i < n; ++i) {
        const double h = position + static_cast<double>(i) * per_sample;
        const double x = fade_out ? (length - h) * per_frame : h * per_frame;
        const auto gain = static_cast<float>(tavik_audio_fade_gain(curve, x));
        float* sample = data + static_cast<ptrdiff_t>(i) * count;
        for (int c = 0; c < count; ++c) {
            sample[c] *= gain;
        }
    }
    return 0;
}

} // namespace

extern "C" {

void* tavik_audio_fade_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_audio_filter<fade_get_audio>(
        {int_default("edge", 0), int_default("curve", 1), int_default("duration", 1)});
}

} // extern "C"
