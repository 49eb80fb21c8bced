// A wipe and a dissolve between two tracks on one 1080p rgba frame, against
// MLT's luma transition in the same graph shape (a gradient luma map for the
// wipe, none for the dissolve). Each pair is first checked to give agreeing
// rgba pictures; a pair that does not is reported as an error and has no
// ratio.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <framework/mlt.h>

#include "mlt_image_check.hpp"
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

// Two solid tracks and one transition between them. The tracks are made
// through MLT's loader, as a project's clips are, so their frames carry
// MLT's image converter: luma mixes in packed YUV and hands back the rgba
// that was asked for, as it does in a real graph.
class TransitionGraph {
public:
    TransitionGraph(const char* service, const char* const* properties) {
        mlt_properties_set_data(MLT_TRACTOR_PROPERTIES(tractor_), "_profile", profile(), 0, nullptr, nullptr);
        a_ = mlt_factory_producer(profile(), nullptr, "color:0x5a7090ff");
        b_ = mlt_factory_producer(profile(), nullptr, "color:0xd0a040ff");
        transition_ = mlt_factory_transition(profile(), service, nullptr);
        if (!ok()) {
            return;
        }
        for (const char* const* p = properties; *p != nullptr; p += 2) {
            mlt_properties_set(MLT_TRANSITION_PROPERTIES(transition_), p[0], p[1]);
        }
        mlt_transition_set_in_and_out(transition_, 0, 99);
        mlt_multitrack_connect(mlt_tractor_multitrack(tractor_), a_, 0);
        mlt_multitrack_connect(mlt_tractor_multitrack(tractor_), b_, 1);
        mlt_field_plant_transition(mlt_tractor_field(tractor_), transition_, 0, 1);
    }
    ~TransitionGraph() {
        mlt_transition_close(transition_);
        mlt_tractor_close(tractor_);
        mlt_producer_close(a_);
        mlt_producer_close(b_);
    }
    TransitionGraph(const TransitionGraph&) = delete;
    TransitionGraph& operator=(const TransitionGraph&) = delete;

    bool ok() const { return a_ != nullptr && b_ != nullptr && transition_ != nullptr; }
    mlt_producer top() const { return mlt_tractor_producer(tractor_); }
    mlt_producer a() const { return a_; }

private:
    mlt_tractor tractor_ = mlt_tractor_new();
    mlt_producer a_ = nullptr;
    mlt_producer b_ = nullptr;
    mlt_transition transition_ = nullptr;
};

constexpr int kPosition = 40;

// Empty when both transitions give rgba frames at kPosition that agree
// (luma's pass through packed YUV costs a few codes) and differ from the
// A track alone; otherwise what is wrong.
std::string sides_agree(const char* const* ours, const char* const* luma) {
    TransitionGraph measured("tavik.transition", ours);
    TransitionGraph reference("luma", luma);
    if (!measured.ok() || !reference.ok()) {
        return "service missing";
    }
    const tavik::bench::RgbaFrame a_alone = tavik::bench::pull_rgba(measured.a(), kPosition, kWidth, kHeight);
    return tavik::bench::compare_rgba(tavik::bench::pull_rgba(measured.top(), kPosition, kWidth, kHeight),
                                      tavik::bench::pull_rgba(reference.top(), kPosition, kWidth, kHeight), kWidth,
                                      kHeight, 35.0, a_alone.pixels);
}

void run_transition(benchmark::State& state, const char* service, const char* const* properties,
                    const std::string& disagreement) {
    if (!disagreement.empty()) {
        state.SkipWithError(disagreement.c_str());
        return;
    }
    TransitionGraph graph(service, properties);
    if (!graph.ok()) {
        state.SkipWithError("service missing");
        return;
    }
    mlt_producer top = graph.top();
    for (auto _ : state) {
        mlt_producer_seek(top, kPosition);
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
}

const char* const kTavikWipe[] = {"kind", "2", nullptr};
const char* const kTavikDissolve[] = {"kind", "37", nullptr};
const char* const kLumaDissolve[] = {nullptr};

const char* const* luma_wipe() {
    static const char* const properties[] = {"resource", gradient_map().c_str(), "softness", "0", nullptr};
    return properties;
}

const std::string& wipe_disagreement() {
    static const std::string found = sides_agree(kTavikWipe, luma_wipe());
    return found;
}

const std::string& dissolve_disagreement() {
    static const std::string found = sides_agree(kTavikDissolve, kLumaDissolve);
    return found;
}

void BM_tavik_wipe(benchmark::State& state) {
    run_transition(state, "tavik.transition", kTavikWipe, wipe_disagreement());
}

void BM_luma_wipe(benchmark::State& state) { run_transition(state, "luma", luma_wipe(), wipe_disagreement()); }

void BM_tavik_dissolve(benchmark::State& state) {
    run_transition(state, "tavik.transition", kTavikDissolve, dissolve_disagreement());
}

void BM_luma_dissolve(benchmark::State& state) {
    run_transition(state, "luma", kLumaDissolve, dissolve_disagreement());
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
