#pragma once
// One 1080p frame through one filter on a colour producer, as the effect
// benchmarks time it: the same graph shape for an effect and its peer.

#include <cstdio>
#include <cstdlib>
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

inline void time_filter_frames(benchmark::State& state, const char* service, const FilterProperties& properties,
                               const char* colour = "0x5a7090ff") {
    mlt_producer producer = mlt_factory_producer(hd_profile(), "color", colour);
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

} // namespace tavik::bench
