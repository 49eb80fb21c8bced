// tavik.de_noise: the de-noiser on a clip's sound. Its noise estimate and
// filter run on across frames of continuous playback and restart after a
// jump of the filter position.
#include "de_noise.hpp"
#include "filter_frame.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

#include <new>

namespace {

struct DeNoiseState {
    tavik_de_noise_context* context = nullptr;
    mlt_position last_position = 0;
    bool processed = false;
};

void free_state(void* state) {
    auto* s = static_cast<DeNoiseState*>(state);
    tavik_de_noise_context_free(s->context);
    delete s;
}

int de_noise_get_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                       int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    *format = mlt_audio_f32le;
    const int error = mlt_frame_get_audio(frame, buffer, format, frequency, channels, samples);
    if (error != 0) {
        return error;
    }
    if (*buffer == nullptr || *samples <= 0 || *channels <= 0 || *format != mlt_audio_f32le) {
        return 1;
    }
    const double strength = mlt_properties_get_double(MLT_FILTER_PROPERTIES(filter), "strength");
    if (tavik_de_noise_validate(&strength, *frequency, *channels) != 0) {
        return 1;
    }
    if (strength == 0.0) {
        return 0;
    }
    auto* state = static_cast<DeNoiseState*>(filter->child);
    const mlt_position position = mlt_filter_get_position(filter, frame);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    if (!state->processed || position != state->last_position + 1) {
        tavik_de_noise_context_reset(state->context);
    }
    const int status = tavik_de_noise_process_f32le(state->context, static_cast<float*>(*buffer), *samples, *channels,
                                                    *frequency, &strength);
    if (status == 0) {
        state->last_position = position;
        state->processed = true;
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

mlt_frame de_noise_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_audio(frame, filter);
    mlt_frame_push_audio(frame, reinterpret_cast<void*>(de_noise_get_audio));
    return frame;
}

void de_noise_close(mlt_filter filter) { tavik::module::close_filter_with_state(filter, free_state); }

} // namespace

extern "C" {

void* tavik_de_noise_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    auto* state = new (std::nothrow) DeNoiseState{};
    if (state != nullptr) {
        state->context = tavik_de_noise_context_new();
    }
    if (state == nullptr || state->context == nullptr) {
        delete state;
        mlt_filter_close(filter);
        return nullptr;
    }
    filter->child = state;
    filter->close = de_noise_close;
    filter->process = de_noise_process;
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "strength", 0.5);
    return filter;
}

} // extern "C"
