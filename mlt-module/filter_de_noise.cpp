// tavik.de_noise: the de-noiser on a clip's sound. Its noise estimate and
// filter run on across frames of continuous playback and restart after a
// jump of the filter position.
#include "continuous_audio.hpp"
#include "de_noise.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

#include <new>

namespace {

using namespace tavik::module;

struct DeNoiseState {
    tavik_de_noise_context* context = nullptr;
    AudioContinuity continuity;
};

void free_state(void* state) {
    auto* s = static_cast<DeNoiseState*>(state);
    tavik_de_noise_context_free(s->context);
    delete s;
}

// A state with its context, or null.
DeNoiseState* new_state() {
    auto* state = new (std::nothrow) DeNoiseState{};
    if (state != nullptr) {
        state->context = tavik_de_noise_context_new();
    }
    if (state == nullptr || state->context == nullptr) {
        delete state;
        return nullptr;
    }
    return state;
}

int de_noise_get_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                       int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    const int fetched = fetch_f32le_audio(frame, buffer, format, frequency, channels, samples);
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
    return run_continuous(
        filter, frame, state->continuity, [&] { tavik_de_noise_context_reset(state->context); },
        [&] {
            return tavik_de_noise_process_f32le(state->context, static_cast<float*>(*buffer), *samples, *channels,
                                                *frequency, &strength);
        });
}

} // namespace

extern "C" {

void* tavik_de_noise_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return with_state<free_state>(new_audio_filter<de_noise_get_audio>({
        double_default("strength", 0.5),
    }), new_state());
}

} // extern "C"
