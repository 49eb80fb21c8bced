// Levels on one 1080p frame against avfilter.lutrgb given the same curve,
// in the same graph shape: a colour producer, one filter, one rgba image.

#include <cstdio>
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
        mlt_profile made = mlt_profile_init("atsc_1080p_25");
        return made;
    }();
    return p;
}

void run_filter(benchmark::State& state, const char* service, const char* const* properties) {
    mlt_producer producer = mlt_factory_producer(profile(), "color", "0x5a7090ff");
    mlt_filter filter = mlt_factory_filter(profile(), service, nullptr);
    if (producer == nullptr || filter == nullptr) {
        state.SkipWithError("service missing");
        return;
    }
    for (const char* const* p = properties; *p != nullptr; p += 2) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), p[0], p[1]);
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

constexpr const char* kCurve = "clip(16+pow(clip((val-(20))/(200),0,1),1/1.8)*(219),0,255)";

void BM_levels(benchmark::State& state) {
    const char* properties[] = {"input_black", "20", "input_white", "220", "gamma", "1.8", "output_black", "16",
                                "output_white", "235", nullptr};
    run_filter(state, "tavik.levels", properties);
}

void BM_lutrgb(benchmark::State& state) {
    const char* properties[] = {"av.r", kCurve, "av.g", kCurve, "av.b", kCurve, nullptr};
    run_filter(state, "avfilter.lutrgb", properties);
}

BENCHMARK(BM_levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lutrgb)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_levels", "BM_lutrgb", "levels / avfilter.lutrgb per 1080p frame", 1.0}});
}
