// tavik.pitch (also registered as rbpitch): changes a clip's pitch without
// changing its speed, and on request stretches a speed-changed source's
// sound to the sample count the consumer asked for. Rubber Band's real-time
// stretcher does the signal processing.
#include "filter_skeleton.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace tavik::module;

using RubberBand::RubberBandStretcher;

constexpr int kMaxChannels = 32;

struct PitchState {
    std::unique_ptr<RubberBandStretcher> stretcher;
    int rate = 0;
    int channels = 0;
    int stretch = 0;
    bool primed = false;
    mlt_position last_position = 0;
    int direction = 0;
    // Output samples still to drop so the stretcher's start delay does not
    // shift the sound after a configuration or reset.
    size_t pending_drop = 0;
    std::vector<float> scratch;
};

mlt_properties frame_properties_for(mlt_filter filter, mlt_frame frame) {
    mlt_properties unique = mlt_frame_unique_properties(frame, MLT_FILTER_SERVICE(filter));
    return unique != nullptr ? unique : MLT_FRAME_PROPERTIES(frame);
}

double clean_factor(double factor) { return std::isfinite(factor) && factor > 0.0 ? factor : 1.0; }

void start_stream(PitchState& state) {
    // Leading zeros of the preferred pad let the first real samples come
    // out whole; the matching start delay is dropped from the output.
    const size_t pad = state.stretcher->getPreferredStartPad();
    if (pad > 0) {
        std::vector<float> zeros(pad * static_cast<size_t>(state.channels), 0.0f);
        std::vector<const float*> planes(static_cast<size_t>(state.channels));
        for (int c = 0; c < state.channels; ++c) {
            planes[c] = zeros.data() + static_cast<size_t>(c) * pad;
        }
        state.stretcher->process(planes.data(), pad, false);
    }
    state.pending_drop = state.stretcher->getStartDelay();
}

void configure(PitchState& state, int rate, int channels, int stretch) {
    const auto options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFaster |
                         RubberBandStretcher::OptionPitchHighConsistency;
    state.stretcher = std::make_unique<RubberBandStretcher>(static_cast<size_t>(rate), static_cast<size_t>(channels),
                                                            options, 1.0, 1.0);
    state.rate = rate;
    state.channels = channels;
    state.stretch = stretch;
    state.primed = false;
    state.direction = 0;
    start_stream(state);
}

void reset(PitchState& state) {
    state.stretcher->reset();
    state.direction = 0;
    start_stream(state);
}

// Pulls up to `count` samples per channel into `out` (planar, `count` per
// plane), first discarding what remains of the start delay; a shortfall is
// silence at the front so the stream continues without a gap.
void retrieve(PitchState& state, float* out, int count) {
    const int channels = state.channels;
    std::vector<float*> planes(static_cast<size_t>(channels));
    while (state.pending_drop > 0) {
        const int available = state.stretcher->available();
        if (available <= 0) {
            break;
        }
        const size_t take = std::min(state.pending_drop, static_cast<size_t>(available));
        state.scratch.resize(take * static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            planes[c] = state.scratch.data() + static_cast<size_t>(c) * take;
        }
        state.stretcher->retrieve(planes.data(), take);
        state.pending_drop -= take;
    }
    const int available = state.pending_drop > 0 ? 0 : std::max(state.stretcher->available(), 0);
    const int got = std::min(available, count);
    const int silence = count - got;
    for (int c = 0; c < channels; ++c) {
        float* plane = out + static_cast<size_t>(c) * count;
        std::fill(plane, plane + silence, 0.0f);
        planes[c] = plane + silence;
    }
    if (got > 0) {
        state.stretcher->retrieve(planes.data(), static_cast<size_t>(got));
    }
}

int run_stretcher(mlt_filter filter, PitchState& state, mlt_position position, double factor, int stretch,
                  const float* input, int in_count, int rate, int channels, float* out, int out_count) {
    if (state.stretcher == nullptr || rate != state.rate || channels != state.channels || stretch != state.stretch) {
        configure(state, rate, channels, stretch);
    } else if (state.primed) {
        const mlt_position step = position - state.last_position;
        const bool adjacent = step == 1 || step == -1;
        if (!adjacent || (state.direction != 0 && static_cast<int>(step) != state.direction)) {
            reset(state);
        }
    }
    state.stretcher->setPitchScale(factor);
    state.stretcher->setTimeRatio(static_cast<double>(out_count) / in_count);
    std::vector<const float*> planes(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        planes[c] = input + static_cast<size_t>(c) * in_count;
    }
    state.stretcher->process(planes.data(), static_cast<size_t>(in_count), false);
    retrieve(state, out, out_count);
    if (state.primed && position != state.last_position) {
        state.direction = position > state.last_position ? 1 : -1;
    }
    state.last_position = position;
    state.primed = true;
    mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), "latency",
                              static_cast<double>(state.stretcher->getStartDelay()) * 1000.0 / rate);
    return 0;
}

int pitch_get_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                    int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    const int requested_rate = *frequency;
    const int requested_samples = *samples;
    *format = mlt_audio_float;
    int error = mlt_frame_get_audio(frame, buffer, format, frequency, channels, samples);
    if (error != 0) {
        return error;
    }
    if (*buffer == nullptr || *samples <= 0) {
        return 0;
    }
    if (*channels < 1 || *channels > kMaxChannels || *frequency <= 0 || requested_rate <= 0 ||
        requested_samples <= 0) {
        mlt_log_error(MLT_FILTER_SERVICE(filter), "Invalid pitch input: %d Hz, %d channels, %d requested samples\n",
                      requested_rate, *channels, requested_samples);
        return 1;
    }
    if (*format != mlt_audio_float) {
        if (frame->convert_audio == nullptr) {
            mlt_log_error(MLT_FILTER_SERVICE(filter), "Pitch input is not planar float audio\n");
            return 1;
        }
        error = frame->convert_audio(frame, buffer, format, mlt_audio_float);
        if (error != 0) {
            return error;
        }
        if (*format != mlt_audio_float) {
            mlt_log_error(MLT_FILTER_SERVICE(filter), "Pitch input is not planar float audio\n");
            return 1;
        }
    }
    mlt_properties properties = frame_properties_for(filter, frame);
    const double factor = std::clamp(clean_factor(mlt_properties_get_double(properties, "pitchscale")), 0.05, 50.0);
    const int stretch = mlt_properties_get_int(properties, "stretch") != 0 ? 1 : 0;
    const int out_rate = stretch != 0 ? requested_rate : *frequency;
    const int out_count = stretch != 0 ? requested_samples : *samples;
    const int size = out_count * *channels * static_cast<int>(sizeof(float));
    auto* out = static_cast<float*>(mlt_pool_alloc(size));
    if (out == nullptr) {
        mlt_log_error(MLT_FILTER_SERVICE(filter), "Pitch output allocation failed\n");
        return 1;
    }
    auto* state = static_cast<PitchState*>(filter->child);
    const mlt_position position = mlt_frame_get_position(frame);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    int status = 0;
    try {
        status = run_stretcher(filter, *state, position, factor, stretch, static_cast<const float*>(*buffer), *samples,
                               out_rate, *channels, out, out_count);
    } catch (const std::exception& failure) {
        mlt_log_error(MLT_FILTER_SERVICE(filter), "Rubber Band pitch processing failed: %s\n", failure.what());
        status = 1;
    } catch (...) {
        mlt_log_error(MLT_FILTER_SERVICE(filter), "Rubber Band pitch processing failed\n");
        status = 1;
    }
    if (status != 0) {
        if (state->stretcher != nullptr) {
            state->stretcher->reset();
        }
        state->primed = false;
        state->direction = 0;
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    if (status != 0 || mlt_frame_set_audio(frame, out, mlt_audio_float, size, mlt_pool_release) != 0) {
        mlt_pool_release(out);
        return 1;
    }
    *buffer = out;
    *frequency = out_rate;
    *format = mlt_audio_float;
    *samples = out_count;
    return 0;
}

mlt_frame pitch_process(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const mlt_position position = mlt_filter_get_position(filter, frame);
    const mlt_position length = mlt_filter_get_length2(filter, frame);
    double factor = 1.0;
    if (mlt_properties_get(properties, "pitchscale") != nullptr) {
        factor = mlt_properties_anim_get_double(properties, "pitchscale", position, length);
    } else {
        factor = std::pow(2.0, mlt_properties_anim_get_double(properties, "octaveshift", position, length));
    }
    mlt_properties frame_properties = frame_properties_for(filter, frame);
    mlt_properties_set_double(frame_properties, "pitchscale", clean_factor(factor));
    mlt_properties_set_int(frame_properties, "stretch", mlt_properties_get_int(properties, "stretch"));
    mlt_frame_push_audio(frame, filter);
    mlt_frame_push_audio(frame, reinterpret_cast<void*>(pitch_get_audio));
    return frame;
}

void free_state(void* state) { delete static_cast<PitchState*>(state); }

} // namespace

extern "C" {

void* tavik_pitch_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = with_state<free_state>(new_filter(pitch_process, {}), new (std::nothrow) PitchState{});
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set(properties, "engine", "rubberband");
    mlt_properties_set(properties, "engine_version", RUBBERBAND_VERSION);
    return filter;
}

} // extern "C"
