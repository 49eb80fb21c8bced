// tavik.audio_crossfade: mixes the sound of two overlapping clips with
// exponential gains, or adds them, or combines them through a low-pass.
// Short buffers of both inputs keep the streams aligned when they deliver
// different sample counts per frame.
#include "audio_fade_gain.hpp"
#include "service_inits.hpp"

#include <framework/mlt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kCapacity = 1152000; // floats: 192000 sample frames of 6 channels
constexpr int kMaxOutputChannels = 6;

struct SampleBuffer {
    float samples[kCapacity];
    int held = 0; // sample frames
    mlt_position last_position = 0;
};

struct CrossfadeState {
    SampleBuffer source;      // B
    SampleBuffer destination; // A
};

void transition_close(mlt_transition transition) {
    delete static_cast<CrossfadeState*>(transition->child);
    transition->child = nullptr;
    transition->close = nullptr;
    transition->parent.close = nullptr;
    mlt_service_close(&transition->parent);
}

// Step 2 of the mix levels: a fade of `length` frames at both ends of B.
void set_faded_levels(mlt_properties b, double level, int length, int in, int out, int t) {
    const double increment = 1.0 / length;
    double previous = level;
    double mix = level;
    if (t - in < length) {
        previous = level * (t - in) / length;
        mix = previous + increment;
    } else if (t > out - length) {
        mix = level * (out - in - t) / length;
        previous = mix - increment;
    }
    mlt_properties_set_double(b, "audio.previous_mix", std::clamp(previous, 0.0, level));
    mlt_properties_set_double(b, "audio.mix", std::clamp(mix, 0.0, level));
}

void append(mlt_transition transition, SampleBuffer& buffer, const float* samples, int count, int channels,
            mlt_position position, const char* overflow_message) {
    int fresh = std::min(count, kCapacity / channels);
    if (static_cast<long long>(channels) * (fresh + buffer.held) > kCapacity) {
        mlt_log(MLT_TRANSITION_SERVICE(transition), MLT_LOG_VERBOSE, overflow_message, buffer.held);
        // Keep the newest sample frames that leave room for the fresh ones.
        const int keep = std::max(kCapacity / channels - fresh, 0);
        std::memmove(buffer.samples, buffer.samples + static_cast<size_t>(buffer.held - keep) * channels,
                     static_cast<size_t>(keep) * channels * sizeof(float));
        buffer.held = keep;
    }
    if (buffer.held > 0 && position != buffer.last_position + 1) {
        // After a jump, what was held belongs elsewhere in the stream.
        std::fill(buffer.samples, buffer.samples + static_cast<size_t>(buffer.held) * channels, 0.0f);
    }
    buffer.last_position = position;
    std::memcpy(buffer.samples + static_cast<size_t>(buffer.held) * channels, samples,
                static_cast<size_t>(fresh) * channels * sizeof(float));
    buffer.held += fresh;
}

void consume(SampleBuffer& buffer, int used, int channels, int keep_limit) {
    const int leftover = std::clamp(buffer.held - used, 0, keep_limit);
    std::memmove(buffer.samples, buffer.samples + static_cast<size_t>(buffer.held - leftover) * channels,
                 static_cast<size_t>(leftover) * channels * sizeof(float));
    buffer.held = leftover;
}

double mix_level(mlt_properties b, const char* name, double fallback, bool reverse) {
    const double value = mlt_properties_get(b, name) != nullptr ? mlt_properties_get_double(b, name) : fallback;
    return reverse ? 1.0 - value : value;
}

void silence_if_flagged(mlt_frame frame, void* buffer, int samples, int channels) {
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    if (mlt_properties_get_int(properties, "silent_audio") != 0) {
        mlt_properties_set_int(properties, "silent_audio", 0);
        std::memset(buffer, 0, static_cast<size_t>(samples) * channels * sizeof(float));
    }
}

int transition_get_audio(mlt_frame a, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                         int* samples) {
    auto b = static_cast<mlt_frame>(mlt_frame_pop_audio(a));
    auto transition = static_cast<mlt_transition>(mlt_frame_pop_audio(a));
    auto* state = static_cast<CrossfadeState*>(transition->child);
    mlt_properties b_props = MLT_FRAME_PROPERTIES(b);

    mlt_audio_format b_format = mlt_audio_f32le;
    int b_rate = *frequency;
    int b_channels = *channels;
    int b_samples = *samples;
    void* b_buffer = nullptr;
    mlt_frame_get_audio(b, &b_buffer, &b_format, &b_rate, &b_channels, &b_samples);
    mlt_audio_format a_format = mlt_audio_f32le;
    int a_rate = *frequency;
    int a_channels = *channels;
    int a_samples = *samples;
    void* a_buffer = nullptr;
    mlt_frame_get_audio(a, &a_buffer, &a_format, &a_rate, &a_channels, &a_samples);
    if (a_channels <= 0 || b_channels <= 0 || a_buffer == nullptr || b_buffer == nullptr ||
        a_format != mlt_audio_f32le || b_format != mlt_audio_f32le || a_samples < 0 || b_samples < 0) {
        return 1;
    }
    if (a_buffer == b_buffer) {
        *buffer = b_buffer;
        *samples = b_samples;
        *channels = b_channels;
        *frequency = b_rate;
        *format = mlt_audio_f32le;
        return 0;
    }
    silence_if_flagged(b, b_buffer, b_samples, b_channels);
    silence_if_flagged(a, a_buffer, a_samples, a_channels);

    const int out_samples = std::min(b_samples + state->source.held, a_samples + state->destination.held);
    const int out_channels = std::min({a_channels, b_channels, kMaxOutputChannels});
    append(transition, state->source, static_cast<const float*>(b_buffer), b_samples, b_channels,
           mlt_frame_get_position(b), "buffer overflow: src_buffer_count %d\n");
    append(transition, state->destination, static_cast<const float*>(a_buffer), a_samples, a_channels,
           mlt_frame_get_position(a), "buffer overflow: dest_buffer_count %d\n");
    float* dest = state->destination.samples;
    const float* src = state->source.samples;
    const int mixed = std::min({out_samples, state->source.held, state->destination.held});

    mlt_properties t_props = MLT_TRANSITION_PROPERTIES(transition);
    const bool reverse = mlt_properties_get_int(b_props, "audio.reverse") != 0;
    if (mlt_properties_get_int(t_props, "sum") != 0) {
        const double start = mix_level(b_props, "audio.previous_mix", 1.0, reverse);
        const double end = mix_level(b_props, "audio.mix", 1.0, reverse);
        const double step = out_samples > 0 ? (end - start) / out_samples : 0.0;
        double weight = start;
        for (int i = 0; i < mixed; ++i) {
            for (int c = 0; c < out_channels; ++c) {
                float& d = dest[static_cast<size_t>(i) * a_channels + c];
                d = static_cast<float>(d + weight * src[static_cast<size_t>(i) * b_channels + c]);
            }
            weight += step;
        }
    } else if (mlt_properties_get_int(t_props, "combine") != 0) {
        mlt_properties a_props = MLT_FRAME_PROPERTIES(a);
        const double weight = mlt_properties_get_int(a_props, "meta.mixdown") != 0
                                  ? 1.0 - mlt_properties_get_double(a_props, "meta.volume")
                                  : 1.0;
        double history[kMaxOutputChannels];
        for (int c = 0; c < out_channels; ++c) {
            history[c] = mixed > 0 ? dest[c] : 0.0;
        }
        for (int i = 0; i < mixed; ++i) {
            for (int c = 0; c < out_channels; ++c) {
                float& d = dest[static_cast<size_t>(i) * a_channels + c];
                const double out = (weight * d + src[static_cast<size_t>(i) * b_channels + c]) * 0.9567860817362277 +
                                   history[c] * 0.04321391826377226;
                d = static_cast<float>(out);
                history[c] = d;
            }
        }
    } else {
        const double start = mix_level(b_props, "audio.previous_mix", 0.5, reverse);
        const double end = mix_level(b_props, "audio.mix", 0.5, reverse);
        const double step = out_samples > 0 ? (end - start) / out_samples : 0.0;
        double level = start;
        for (int i = 0; i < mixed; ++i) {
            const double m = std::clamp(level, 0.0, 1.0);
            const double gain_a = tavik_audio_exponential_fade_gain(1.0 - m);
            const double gain_b = tavik_audio_exponential_fade_gain(m);
            for (int c = 0; c < out_channels; ++c) {
                float& d = dest[static_cast<size_t>(i) * a_channels + c];
                d = static_cast<float>(d * gain_a + src[static_cast<size_t>(i) * b_channels + c] * gain_b);
            }
            level += step;
        }
    }

    const int size = out_channels * out_samples * static_cast<int>(sizeof(float));
    auto* out = static_cast<float*>(mlt_pool_alloc(std::max(size, 1)));
    if (out == nullptr) {
        return 1;
    }
    // The held A samples are interleaved with A's own channel count; the
    // output keeps the first `out_channels` of each sample frame.
    for (int i = 0; i < out_samples; ++i) {
        for (int c = 0; c < out_channels; ++c) {
            out[static_cast<size_t>(i) * out_channels + c] =
                i < state->destination.held ? dest[static_cast<size_t>(i) * a_channels + c] : 0.0f;
        }
    }
    if (mlt_frame_set_audio(a, out, mlt_audio_f32le, size, mlt_pool_release) != 0) {
        mlt_pool_release(out);
        return 1;
    }
    *buffer = out;
    *format = mlt_audio_f32le;
    *frequency = a_rate;
    *channels = out_channels;
    *samples = out_samples;

    if (mlt_properties_get(b_props, "_speed") != nullptr) {
        const int keep = std::clamp(a_rate / 1000, 0, 192000);
        consume(state->source, out_samples, b_channels, keep);
        consume(state->destination, out_samples, a_channels, keep);
    } else {
        state->source.held = 0;
        state->destination.held = 0;
    }
    return 0;
}

mlt_frame transition_process(mlt_transition transition, mlt_frame a, mlt_frame b) {
    mlt_properties t_props = MLT_TRANSITION_PROPERTIES(transition);
    mlt_properties b_props = MLT_FRAME_PROPERTIES(b);
    if (mlt_properties_get(t_props, "start") != nullptr) {
        auto producer = static_cast<mlt_producer>(mlt_properties_get_data(b_props, "_producer", nullptr));
        int in = 0;
        int out = 0;
        int t = 0;
        if (producer != nullptr) {
            mlt_properties p = MLT_PRODUCER_PROPERTIES(producer);
            in = mlt_properties_get_int(p, "in");
            out = mlt_properties_get_int(p, "out");
            t = mlt_properties_get_int(p, "_frame");
        }
        const int length = mlt_properties_get_int(t_props, "length");
        const double start = mlt_properties_get_double(t_props, "start");
        double mix = mlt_transition_get_progress(transition, b);
        if (mlt_properties_get_int(t_props, "always_active") != 0) {
            mix = static_cast<double>(t - in) / (out - in + 1);
        }
        if (length != 0) {
            set_faded_levels(b_props, start, length, in, out, t);
        } else {
            if (mlt_properties_get(t_props, "end") != nullptr) {
                mix = start + mix * (mlt_properties_get_double(t_props, "end") - start);
            } else if (start >= 0.0) {
                mix = start;
            }
            mlt_properties_set_double(b_props, "audio.mix", mix);
            const mlt_position position = mlt_frame_get_position(b);
            if (mlt_properties_get(t_props, "_previous_mix") == nullptr ||
                position != mlt_properties_get_position(t_props, "_last_position") + 1) {
                mlt_properties_set_double(t_props, "_previous_mix", mix);
            }
            mlt_properties_set_position(t_props, "_last_position", position);
            mlt_properties_set_double(b_props, "audio.previous_mix",
                                      mlt_properties_get_double(t_props, "_previous_mix"));
            mlt_properties_set_double(t_props, "_previous_mix", mix);
            mlt_properties_set_int(b_props, "audio.reverse", mlt_properties_get_int(t_props, "reverse"));
        }
    }
    mlt_frame_push_audio(a, transition);
    mlt_frame_push_audio(a, b);
    mlt_frame_push_audio(a, reinterpret_cast<void*>(transition_get_audio));
    if (mlt_properties_get_int(t_props, "accepts_blanks") != 0) {
        mlt_properties_set_int(MLT_FRAME_PROPERTIES(a), "test_audio", 0);
    }
    return a;
}

} // namespace

extern "C" {

void* tavik_audio_crossfade_init(mlt_profile, mlt_service_type, const char*, const void* arg) {
    auto* state = new (std::nothrow) CrossfadeState{};
    if (state == nullptr) {
        return nullptr;
    }
    mlt_transition transition = mlt_transition_new();
    if (transition == nullptr) {
        delete state;
        return nullptr;
    }
    transition->child = state;
    transition->close = transition_close;
    transition->process = transition_process;
    mlt_properties properties = MLT_TRANSITION_PROPERTIES(transition);
    const auto* text = static_cast<const char*>(arg);
    mlt_properties_set_double(properties, "start", text != nullptr ? std::atof(text) : -1.0);
    mlt_properties_set_int(properties, "accepts_blanks", 1);
    mlt_properties_set_int(properties, "_transition_type", 2);
    return transition;
}

} // extern "C"
