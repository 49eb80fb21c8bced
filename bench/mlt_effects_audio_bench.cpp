// The audio filters over one second of 48 kHz stereo against the peer each
// is checked with: pitch / rubberband, de-esser / deesser, meter / astats,
// de-noise / afftdn in the same graph shape (one producer, one filter), and
// the crossfade transition against libavfilter's acrossfade on the same
// samples.

#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <framework/mlt.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 25;
constexpr int kSamples = kRate / kFrames;

#define TAVIK_AUDIO_BENCH(name, service, ...)                   \
    void BM_##name(benchmark::State& state) {                   \
        const char* properties[] = {__VA_ARGS__, nullptr};      \
        tavik::bench::run_audio_filter(state, service, properties); \
    }                                                           \
    BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)

TAVIK_AUDIO_BENCH(pitch, "tavik.pitch", "pitchscale", "1.5");
// The same stretcher settings as the filter: real time, pitch consistency.
TAVIK_AUDIO_BENCH(rubberband, "avfilter.rubberband", "av.pitch", "1.5", "av.pitchq", "consistency");
TAVIK_AUDIO_BENCH(de_esser, "tavik.de_esser", "reduction", "6");
TAVIK_AUDIO_BENCH(deesser, "avfilter.deesser", "av.i", "1");
TAVIK_AUDIO_BENCH(audio_meter, "tavik.audio_meter", "generation", "0");
TAVIK_AUDIO_BENCH(astats, "avfilter.astats", "av.metadata", "1", "av.reset", "1");
TAVIK_AUDIO_BENCH(de_noise, "tavik.de_noise", "strength", "1");
TAVIK_AUDIO_BENCH(afftdn, "avfilter.afftdn", "av.nr", "18");

// Two stereo tones, a second each, as the two sides of a crossfade.
struct Tones {
    std::vector<float> a = std::vector<float>(2 * kRate);
    std::vector<float> b = std::vector<float>(2 * kRate);
    Tones() {
        for (int i = 0; i < kRate; ++i) {
            a[2 * i] = a[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * i / kRate));
            b[2 * i] = b[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 660 * i / kRate));
        }
    }
};

const Tones& tones() {
    static const Tones t;
    return t;
}

struct Chunk {
    const float* samples;
    std::vector<float> storage;
};

int chunk_audio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels,
                int* samples) {
    auto* chunk = static_cast<Chunk*>(mlt_frame_pop_audio(frame));
    chunk->storage.assign(chunk->samples, chunk->samples + 2 * kSamples);
    *buffer = chunk->storage.data();
    *format = mlt_audio_f32le;
    *frequency = kRate;
    *channels = 2;
    *samples = kSamples;
    return 0;
}

void BM_audio_crossfade(benchmark::State& state) {
    mlt_transition transition = mlt_factory_transition(tavik::bench::hd_profile(), "tavik.audio_crossfade", nullptr);
    if (transition == nullptr) {
        state.SkipWithError("service missing");
        return;
    }
    mlt_transition_set_in_and_out(transition, 0, kFrames - 1);
    for (auto _ : state) {
        for (int position = 0; position < kFrames; ++position) {
            Chunk a{tones().a.data() + 2 * position * kSamples, {}};
            Chunk b{tones().b.data() + 2 * position * kSamples, {}};
            mlt_frame fa = mlt_frame_init(nullptr);
            mlt_frame fb = mlt_frame_init(nullptr);
            mlt_frame_set_position(fa, position);
            mlt_frame_set_position(fb, position);
            mlt_frame_push_audio(fa, &a);
            mlt_frame_push_audio(fa, reinterpret_cast<void*>(chunk_audio));
            mlt_frame_push_audio(fb, &b);
            mlt_frame_push_audio(fb, reinterpret_cast<void*>(chunk_audio));
            mlt_transition_process(transition, fa, fb);
            mlt_audio_format format = mlt_audio_f32le;
            int frequency = kRate;
            int channels = 2;
            int samples = kSamples;
            void* buffer = nullptr;
            mlt_frame_get_audio(fa, &buffer, &format, &frequency, &channels, &samples);
            benchmark::DoNotOptimize(buffer);
            mlt_frame_close(fa);
            mlt_frame_close(fb);
        }
    }
    mlt_transition_close(transition);
}

// The same second through acrossfade with exponential curves, fed in the
// same 1920-sample chunks.
void BM_acrossfade(benchmark::State& state) {
    const char* source_args = "sample_rate=48000:sample_fmt=flt:channel_layout=stereo:time_base=1/48000";
    for (auto _ : state) {
        AVFilterGraph* graph = avfilter_graph_alloc();
        // One thread, as the transition runs.
        graph->nb_threads = 1;
        AVFilterContext* sources[2] = {nullptr, nullptr};
        AVFilterContext* fade = nullptr;
        AVFilterContext* sink = nullptr;
        const bool built =
            avfilter_graph_create_filter(&sources[0], avfilter_get_by_name("abuffer"), "a", source_args, nullptr, graph) >= 0 &&
            avfilter_graph_create_filter(&sources[1], avfilter_get_by_name("abuffer"), "b", source_args, nullptr, graph) >= 0 &&
            avfilter_graph_create_filter(&fade, avfilter_get_by_name("acrossfade"), "fade", "ns=48000:c1=exp:c2=exp",
                                         nullptr, graph) >= 0 &&
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph) >= 0 &&
            avfilter_link(sources[0], 0, fade, 0) >= 0 && avfilter_link(sources[1], 0, fade, 1) >= 0 &&
            avfilter_link(fade, 0, sink, 0) >= 0 && avfilter_graph_config(graph, nullptr) >= 0;
        if (!built) {
            avfilter_graph_free(&graph);
            state.SkipWithError("acrossfade graph");
            return;
        }
        // A whole, then B: acrossfade starts mixing once A has ended, and the
        // graph runs as its output is pulled after every push.
        AVFrame* out = av_frame_alloc();
        int produced = 0;
        const auto drain = [&] {
            while (av_buffersink_get_frame(sink, out) >= 0) {
                produced += out->nb_samples;
                benchmark::DoNotOptimize(out->data[0]);
                av_frame_unref(out);
            }
        };
        for (int side = 0; side < 2; ++side) {
            const float* samples = side == 0 ? tones().a.data() : tones().b.data();
            for (int position = 0; position < kFrames; ++position) {
                AVFrame* frame = av_frame_alloc();
                frame->format = AV_SAMPLE_FMT_FLT;
                av_channel_layout_default(&frame->ch_layout, 2);
                frame->sample_rate = kRate;
                frame->nb_samples = kSamples;
                frame->pts = static_cast<int64_t>(position) * kSamples;
                av_frame_get_buffer(frame, 0);
                std::copy(samples + 2 * position * kSamples, samples + 2 * (position + 1) * kSamples,
                          reinterpret_cast<float*>(frame->data[0]));
                const int pushed = av_buffersrc_add_frame(sources[side], frame);
                av_frame_free(&frame);
                if (pushed < 0) {
                    state.SkipWithError("acrossfade input");
                }
                drain();
            }
            if (av_buffersrc_add_frame(sources[side], nullptr) < 0) {
                state.SkipWithError("acrossfade end");
            }
            drain();
        }
        av_frame_free(&out);
        if (produced != kRate) {
            state.SkipWithError("acrossfade gave another length");
        }
        avfilter_graph_free(&graph);
    }
}

BENCHMARK(BM_audio_crossfade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_acrossfade)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_pitch", "BM_rubberband", "pitch / avfilter.rubberband per second of 48 kHz stereo", 1.0},
         {"BM_audio_crossfade", "BM_acrossfade", "audio crossfade / libavfilter acrossfade per second", 1.0},
         {"BM_de_esser", "BM_deesser", "de-esser / avfilter.deesser per second"},
         {"BM_audio_meter", "BM_astats", "audio meter / avfilter.astats per second"},
         {"BM_de_noise", "BM_afftdn", "de-noise / avfilter.afftdn per second"}});
}
