#pragma once
// One 1080p rgba frame (or one second of sound) pulled through one filter
// service on a producer, the graph shape every effect benchmark compares
// against its peer in.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <framework/mlt.h>

namespace tavik::bench {

inline mlt_profile hd_profile() {
    static mlt_profile p = [] {
        setenv("MLT_REPOSITORY", TAVIK_MLT_REPOSITORY, 0);
        setenv("MLT_DATA", TAVIK_MLT_DATA, 0);
        mlt_factory_init(std::getenv("MLT_REPOSITORY"));
        return mlt_profile_init("atsc_1080p_25");
    }();
    return p;
}

using FilterProperties = std::vector<std::pair<const char*, std::string>>;

inline void run_filter(benchmark::State& state, const char* service, const FilterProperties& properties,
                       const char* producer_service = "color", const char* producer_argument = "0x5a7090ff") {
    mlt_producer producer = mlt_factory_producer(hd_profile(), producer_service, producer_argument);
    mlt_filter filter = mlt_factory_filter(hd_profile(), service, nullptr);
    if (producer == nullptr || filter == nullptr) {
        state.SkipWithError("service missing");
        mlt_producer_close(producer);
        mlt_filter_close(filter);
        return;
    }
    for (const auto& [name, value] : properties) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name, value.c_str());
    }
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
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

// `properties` alternates names and values and ends with a null.
inline void run_filter(benchmark::State& state, const char* service, const char* const* properties,
                       const char* producer_service = "color", const char* producer_argument = "0x5a7090ff") {
    FilterProperties list;
    for (const char* const* p = properties; *p != nullptr; p += 2) list.emplace_back(p[0], p[1]);
    run_filter(state, service, list, producer_service, producer_argument);
}

// One second of 48 kHz stereo, 25 frames of 1920 samples, from the tone
// producer through one filter, fetched as interleaved floats. The tone
// producer hands out planar floats whatever is asked; MLT's audioconvert,
// attached first as the loader would, converts for the filter under test.
inline void run_audio_filter(benchmark::State& state, const char* service, const char* const* properties) {
    mlt_producer producer = mlt_factory_producer(hd_profile(), "tone", nullptr);
    mlt_filter convert = mlt_factory_filter(hd_profile(), "audioconvert", nullptr);
    mlt_filter filter = mlt_factory_filter(hd_profile(), service, nullptr);
    if (producer == nullptr || convert == nullptr || filter == nullptr) {
        state.SkipWithError("service missing");
        mlt_filter_close(filter);
        mlt_filter_close(convert);
        mlt_producer_close(producer);
        return;
    }
    for (const char* const* p = properties; *p != nullptr; p += 2) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), p[0], p[1]);
    }
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), convert);
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), filter);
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

} // namespace tavik::bench
