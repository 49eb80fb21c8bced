// A wipe and a dissolve between two tracks on one 1080p frame, against MLT's
// luma transition in the same graph shape (a gradient luma map for the
// wipe, none for the dissolve).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <framework/mlt.h>

#include "ratio_report.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

mlt_profile profile() {
    static mlt_profile p = [] {
        setenv("MLT_REPOSITORY", TAVIK_MLT_REPOSITORY, 0);
        setenv("MLT_DATA", TAVIK_MLT_DATA, 0);
        mlt_factory_init(std::getenv("MLT_REPOSITORY"));
        return mlt_profile_init("atsc_1080p_25");
    }();
    return p;
}

// A left-to-right 16-bit gradient: luma's wipe that matches a wipe right.
const std::string& gradient_map() {
    static const std::string path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "tavik-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) {
            std::abort();
        }
        const std::string file = dir + "/wipe.pgm";
        std::ofstream out(file, std::ios::binary);
        out << "P5\n" << kWidth << " " << kHeight << "\n65535\n";
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int v = x * 65535 / (kWidth - 1);
                out.put(static_cast<char>(v >> 8)).put(static_cast<char>(v & 0xff));
            }
        }
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); });
        return file;
    }();
    return path;
}

void run_transition(benchmark::State& state, const char* service, const char* const* properties) {
    mlt_tractor tractor = mlt_tractor_new();
    mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor), "_profile", profile(), 0, nullptr, nullptr);
    mlt_producer a = mlt_factory_producer(profile(), "color", "0x5a7090ff");
    mlt_producer b = mlt_factory_producer(profile(), "color", "0xd0a040ff");
    mlt_transition transition = mlt_factory_transition(profile(), service, nullptr);
    if (a == nullptr || b == nullptr || transition == nullptr) {
        state.SkipWithError("service missing");
        return;
    }
    for (const char* const* p = properties; *p != nullptr; p += 2) {
        mlt_properties_set(MLT_TRANSITION_PROPERTIES(transition), p[0], p[1]);
    }
    mlt_transition_set_in_and_out(transition, 0, 99);
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), a, 0);
    mlt_multitrack_connect(mlt_tractor_multitrack(tractor), b, 1);
    mlt_field_plant_transition(mlt_tractor_field(tractor), transition, 0, 1);
    mlt_producer top = mlt_tractor_producer(tractor);
    for (auto _ : state) {
        mlt_producer_seek(top, 40);
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(top), &frame, 0);
        mlt_image_format format = mlt_image_rgba;
        int width = kWidth;
        int height = kHeight;
        uint8_t* image = nullptr;
        mlt_frame_get_image(frame, &image, &format, &width, &height, 0);
        benchmark::DoNotOptimize(image);
        mlt_frame_close(frame);
    }
    mlt_transition_close(transition);
    mlt_tractor_close(tractor);
    mlt_producer_close(a);
    mlt_producer_close(b);
}

void BM_tavik_wipe(benchmark::State& state) {
    const char* properties[] = {"kind", "2", nullptr};
    run_transition(state, "tavik.transition", properties);
}

void BM_luma_wipe(benchmark::State& state) {
    const char* properties[] = {"resource", gradient_map().c_str(), "softness", "0", nullptr};
    run_transition(state, "luma", properties);
}

void BM_tavik_dissolve(benchmark::State& state) {
    const char* properties[] = {"kind", "37", nullptr};
    run_transition(state, "tavik.transition", properties);
}

void BM_luma_dissolve(benchmark::State& state) {
    const char* properties[] = {nullptr};
    run_transition(state, "luma", properties);
}

BENCHMARK(BM_tavik_wipe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_luma_wipe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tavik_dissolve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_luma_dissolve)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_tavik_wipe", "BM_luma_wipe", "wipe / luma transition per 1080p frame", 1.0},
         {"BM_tavik_dissolve", "BM_luma_dissolve", "dissolve / luma transition per 1080p frame", 1.0}});
}
