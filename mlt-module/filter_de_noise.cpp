// tavik.de_noise: the de-noiser on a clip's sound. Its noise estimate and
// filter run on across frames of continuous playback and restart after a
// jump of the filter position.
#include "continuous_audio.hpp"
#include "de_noise.hpp"
#include "filter_frame.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

#include <new>

namespace {

struct DeNoiseState {
    tavik_de_noise_context* context = nullptr;
    tavik::module::AudioContinuity continuity;
};

void free_state(void* state) {
    auto* s = static_cast<DeNoiseState*>(state);
    tavik_de_noise_context_free(s->context);
    delete s;
}

int de_noise_get_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                       int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    const int fetched = tavik::module::fetch_f32le_audio(frame, buffer, format, frequency, channels, samples);
    if (fetched != 0) {
        return fetched;
    }
    const double strength = mlt_properties_get_double(MLT_FILTER_PROPERTIES(filter), "strength");
    if (tavik_de_noise_validate(&strength, *frequency, *channels) != 0) {
        return 1;
    }
    if (strength == 0.0) {
        return 0;
    }
    auto* state = static_cast<DeNoiseState*>(filter->child);
    return tavik::module::run_continuous(
        filter, frame, state->continuity, [&] { tavik_de_noise_context_reset(state->context); },
        [&] {
            return tavik_de_noise_process_f32le(state->context, static_cast<float*>(*buffer), *samples, *channels,
                                                *frequency, &strength);
        });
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
