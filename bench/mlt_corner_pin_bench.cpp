// The corner pin on one 1080p frame against avfilter.perspective given the
// same corners, in the same graph shape: a producer, one filter, one rgba
// image.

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
        return mlt_profile_init("atsc_1080p_25");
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

// A keystone: the picture pulled in at the top.
void BM_corner_pin(benchmark::State& state) {
    const char* properties[] = {"upper_left_x", "0.1",  "upper_left_y", "0.05", "upper_right_x", "0.9",
                                "upper_right_y", "0.05", "lower_left_x", "0",    "lower_left_y",  "1",
                                "lower_right_x", "1",    "lower_right_y", "1",   nullptr};
    run_filter(state, "tavik.corner_pin", properties);
}

void BM_perspective(benchmark::State& state) {
    const char* properties[] = {"av.x0", "192", "av.y0", "54",   "av.x1", "1728", "av.y1",    "54",
                                "av.x2", "0",   "av.y2", "1080", "av.x3", "1920", "av.y3",    "1080",
                                "av.sense", "destination", nullptr};
    run_filter(state, "avfilter.perspective", properties);
}

BENCHMARK(BM_corner_pin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_perspective)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_corner_pin", "BM_perspective", "corner pin / avfilter.perspective per 1080p frame", 1.0}});
}
