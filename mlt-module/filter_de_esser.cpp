// tavik.de_esser: the de-esser on a clip's sound. Its band filters and
// envelope run on across frames of continuous playback and restart after a
// jump of the filter position.
#include "continuous_audio.hpp"
#include "de_esser.hpp"
#include "filter_frame.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

#include <new>

namespace {

struct DeEsserState {
    tavik_de_esser_context* context = nullptr;
    tavik::module::AudioContinuity continuity;
};

void free_state(void* state) {
    auto* s = static_cast<DeEsserState*>(state);
    tavik_de_esser_context_free(s->context);
    delete s;
}

int de_esser_get_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                       int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    const int fetched = tavik::module::fetch_f32le_audio(frame, buffer, format, frequency, channels, samples);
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
    return tavik::module::run_continuous(
        filter, frame, state->continuity, [&] { tavik_de_esser_context_reset(state->context); },
        [&] {
            return tavik_de_esser_process_f32le(state->context, static_cast<float*>(*buffer), *samples, *channels,
                                                *frequency, &parameters);
        });
}

mlt_frame de_esser_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_audio(frame, filter);
    mlt_frame_push_audio(frame, reinterpret_cast<void*>(de_esser_get_audio));
    return frame;
}

void de_esser_close(mlt_filter filter) { tavik::module::close_filter_with_state(filter, free_state); }

} // namespace

extern "C" {

void* tavik_de_esser_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    auto* state = new (std::nothrow) DeEsserState{};
    if (state != nullptr) {
        state->context = tavik_de_esser_context_new();
    }
    if (state == nullptr || state->context == nullptr) {
        delete state;
        mlt_filter_close(filter);
        return nullptr;
    }
    filter->child = state;
    filter->close = de_esser_close;
    filter->process = de_esser_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "frequency", 6000.0);
    mlt_properties_set_double(properties, "q", 2.0);
    mlt_properties_set_double(properties, "reduction", 6.0);
    mlt_properties_set_double(properties, "threshold", -20.0);
    return filter;
}

} // extern "C"
