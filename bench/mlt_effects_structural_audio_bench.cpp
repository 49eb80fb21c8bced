// Orientation on one 1080p frame against avfilter.transpose, and the audio
// fade over one second of 48 kHz stereo against avfilter.afade, each in the
// same graph shape: one producer, one filter.

#include <cstdlib>

#include <benchmark/benchmark.h>
#include <framework/mlt.h>

#include "ratio_report.hpp"

namespace {

mlt_profile profile() {
    static mlt_profile p = [] {
        setenv("MLT_REPOSITORY", TAVIK_MLT_REPOSITORY, 0);
        setenv("MLT_DATA", TAVIK_MLT_DATA, 0);
        mlt_factory_init(std::getenv("MLT_REPOSITORY"));
        return mlt_profile_init("atsc_1080p_25");
    }();
    return p;
}

mlt_filter make_filter(benchmark::State& state, mlt_producer producer, const char* service,
                       const char* const* properties) {
    mlt_filter filter = mlt_factory_filter(profile(), service, nullptr);
    if (producer == nullptr || filter == nullptr) {
        state.SkipWithError("service missing");
        return nullptr;
    }
    for (const char* const* p = properties; *p != nullptr; p += 2) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), p[0], p[1]);
    }
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
    return filter;
}

void run_image(benchmark::State& state, const char* service, const char* const* properties) {
    mlt_producer producer = mlt_factory_producer(profile(), "color", "0x5a7090ff");
    mlt_filter filter = make_filter(state, producer, service, properties);
    if (filter == nullptr) {
        return;
    }
    for (auto _ : state) {
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
        mlt_image_format format = mlt_image_rgba;
        int width = 1920;
        int height = 1080;
        uint8_t* image = nullptr;
        mlt_frame_get_image(frame, &image, &format, &width, &height, 0);
        benchmark::DoNotOptimize(image);
        mlt_frame_close(frame);
    }
    mlt_filter_close(filter);
    mlt_producer_close(producer);
}

// One second: 25 frames of 1920 stereo samples. The tone producer hands out
// planar floats whatever is asked; MLT's audioconvert, attached first as
// the loader would, converts for the filter under test.
void run_audio(benchmark::State& state, const char* service, const char* const* properties) {
    mlt_producer producer = mlt_factory_producer(profile(), "tone", nullptr);
    mlt_filter convert = mlt_factory_filter(profile(), "audioconvert", nullptr);
    if (producer == nullptr || convert == nullptr) {
        state.SkipWithError("service missing");
        mlt_filter_close(convert);
        mlt_producer_close(producer);
        return;
    }
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), convert);
    mlt_filter filter = make_filter(state, producer, service, properties);
    if (filter == nullptr) {
        mlt_filter_close(convert);
        mlt_producer_close(producer);
        return;
    }
    for (auto _ : state) {
        for (int position = 0; position < 25; ++position) {
            mlt_producer_seek(producer, position);
            mlt_frame frame = nullptr;
            mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
            mlt_audio_format format = mlt_audio_f32le;
            int frequency = 48000;
            int channels = 2;
            int samples = 1920;
            void* buffer = nullptr;
            mlt_frame_get_audio(frame, &buffer, &format, &frequency, &channels, &samples);
            benchmark::DoNotOptimize(buffer);
            mlt_frame_close(frame);
        }
    }
    mlt_filter_close(filter);
    mlt_filter_close(convert);
    mlt_producer_close(producer);
}

void BM_orientation(benchmark::State& state) {
    const char* properties[] = {"source_width", "1920", "source_height", "1080", "rotation", "90", nullptr};
    run_image(state, "tavik.orientation", properties);
}

void BM_transpose(benchmark::State& state) {
    const char* properties[] = {"av.dir", "clock", nullptr};
    run_image(state, "avfilter.transpose", properties);
}

void BM_audio_fade(benchmark::State& state) {
    const char* properties[] = {"duration", "25", "curve", "2", nullptr};
    run_audio(state, "tavik.audio_fade", properties);
}

void BM_afade(benchmark::State& state) {
    const char* properties[] = {"av.t", "in", "av.d", "1", "av.curve", "qsin", nullptr};
    run_audio(state, "avfilter.afade", properties);
}

BENCHMARK(BM_orientation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transpose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_audio_fade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_afade)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_orientation", "BM_transpose", "orientation / avfilter.transpose per 1080p frame", 1.0},
         {"BM_audio_fade", "BM_afade", "audio fade / avfilter.afade per second of 48 kHz stereo", 1.0}});
}
