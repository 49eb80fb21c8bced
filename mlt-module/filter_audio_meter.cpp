// tavik.audio_meter: publishes each frame's levels as filter properties and
// passes the audio on unchanged. `generation` is odd while the four levels
// are rewritten, so a reader on another thread can tell a torn set.
#include "audio_meter.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

namespace {

using namespace tavik::module;

void publish(mlt_filter filter, const tavik_audio_meter_levels& levels) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const double generation = mlt_properties_get_double(properties, "generation");
    mlt_properties_set_double(properties, "generation", generation + 1.0);
    mlt_properties_set_double(properties, "left_peak_db", levels.left_peak_db);
    mlt_properties_set_double(properties, "right_peak_db", levels.right_peak_db);
    mlt_properties_set_double(properties, "left_rms_db", levels.left_rms_db);
    mlt_properties_set_double(properties, "right_rms_db", levels.right_rms_db);
    mlt_properties_set_double(properties, "generation", generation + 2.0);
}

int meter_get_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                    int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    *format = mlt_audio_f32le;
    const int error = mlt_frame_get_audio(frame, buffer, format, frequency, channels, samples);
    if (error != 0 || *buffer == nullptr || *format != mlt_audio_f32le) {
        return error;
    }
    tavik_audio_meter_levels levels{};
    if (tavik_audio_meter_f32le(static_cast<const float*>(*buffer), *samples, *channels, &levels) == 0) {
        publish(filter, levels);
    }
    return 0;
}

} // namespace

extern "C" {

void* tavik_audio_meter_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_audio_filter<meter_get_audio>();
    if (filter == nullptr) {
        return nullptr;
    }
    publish(filter, {-100.0, -100.0, -100.0, -100.0});
    return filter;
}

} // extern "C"
