// tavik.de_esser: the de-esser on a clip's sound. Its band filters and
// envelope run on across frames of continuous playback and restart after a
// jump of the filter position.
#include "continuous_audio.hpp"
#include "de_esser.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

#include <new>

namespace {

using namespace tavik::module;

struct DeEsserState {
    tavik_de_esser_context* context = nullptr;
    AudioContinuity continuity;
};

void free_state(void* state) {
    auto* s = static_cast<DeEsserState*>(state);
    tavik_de_esser_context_free(s->context);
    delete s;
}

// A state with its context, or null.
DeEsserState* new_state() {
    auto* state = new (std::nothrow) DeEsserState{};
    if (state != nullptr) {
        state->context = tavik_de_esser_context_new();
    }
    if (state == nullptr || state->context == nullptr) {
        delete state;
        return nullptr;
    }
    return state;
}

int de_esser_get_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                       int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    const int fetched = fetch_f32le_audio(frame, buffer, format, frequency, channels, samples);
    if (fetched != 0) {
        return fetched;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const tavik_de_esser_parameters parameters{
        mlt_properties_get_double(properties, "frequency"), mlt_properties_get_double(properties, "q"),
        mlt_properties_get_double(properties, "reduction"), mlt_properties_get_double(properties, "threshold")};
    if (tavik_de_esser_validate(&parameters, *frequency, *channels) != 0) {
        return 1;
    }
    if (parameters.reduction == 0.0) {
        return 0;
    }
    auto* state = static_cast<DeEsserState*>(filter->child);
    return run_continuous(
        filter, frame, state->continuity, [&] { tavik_de_esser_context_reset(state->context); },
        [&] {
            return tavik_de_esser_process_f32le(state->context, static_cast<float*>(*buffer), *samples, *channels,
                                                *frequency, &parameters);
        });
}

} // namespace

extern "C" {

void* tavik_de_esser_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return with_state<free_state>(new_audio_filter<de_esser_get_audio>({
        double_default("frequency", 6000.0),
        double_default("q", 2.0),
        double_default("reduction", 6.0),
        double_default("threshold", -20.0),
    }), new_state());
}

} // extern "C"
