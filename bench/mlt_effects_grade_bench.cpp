// The grading filters on one 1080p frame against the avfilter peer that does
// the same work, in the same graph shape.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mlt_filter_check.hpp"
#include "mlt_filter_run.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::bench::run_filter;

constexpr const char* kLine = "clip(trunc(min(clip(trunc(25+(val-26)*0.8571428571428571),0,255)+17.85,255)),0,255)";

// A 33-point table in a private folder made for this run.
const std::string& cube_path() {
    static const std::string path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "tavik-grade-bench-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            return std::string();
        }
        const std::string file = folder + "/grade.cube";
        std::ofstream out(file);
        constexpr int n = 33;
        out << "LUT_3D_SIZE " << n << "\n";
        for (int b = 0; b < n; ++b) {
            for (int g = 0; g < n; ++g) {
                for (int r = 0; r < n; ++r) {
                    out << (r * 0.9 + b * 0.1) / (n - 1) << " " << g / double(n - 1) << " " << b * 0.8 / (n - 1)
                        << "\n";
                }
            }
        }
        return file;
    }();
    return path;
}

void BM_primaries(benchmark::State& state) {
    tavik::bench::FilterProperties p{{"red_in_min", "0.1"}, {"green_in_min", "0.1"}, {"blue_in_min", "0.1"}};
    p.insert(p.end(), {{"red_out_min", "0.1"}, {"green_out_min", "0.1"}, {"blue_out_min", "0.1"},
                       {"red_in_max", "0.8"}, {"green_in_max", "0.8"}, {"blue_in_max", "0.8"},
                       {"red_offset", "0.1"}, {"green_offset", "0.1"}, {"blue_offset", "0.1"}});
    run_filter(state, "tavik.primaries", p);
}
void BM_primaries_lutrgb(benchmark::State& state) {
    run_filter(state, "avfilter.lutrgb", {{"av.r", kLine}, {"av.g", kLine}, {"av.b", kLine}});
}
void BM_color_tone(benchmark::State& state) {
    run_filter(state, "tavik.color_tone", {{"highlights", "30"}, {"shadows", "-20"}});
}
void BM_color_tone_curves(benchmark::State& state) {
    run_filter(state, "avfilter.curves", {{"av.master", "0/0 0.25/0.21 0.5/0.5 0.75/0.81 1/1"}});
}
// The table and lut3d agree to within a code's rounding (lut3d works in
// float), checked once before either is timed.
const std::string& lut_disagreement() {
    static const std::string found = tavik::bench::filters_agree(
        "tavik.lut", {{"path", cube_path()}}, "avfilter.lut3d",
        {{"av.file", cube_path()}, {"av.interp", "tetrahedral"}}, 45.0);
    return found;
}
void BM_lut(benchmark::State& state) {
    if (!lut_disagreement().empty()) {
        state.SkipWithError(lut_disagreement().c_str());
        return;
    }
    run_filter(state, "tavik.lut", {{"path", cube_path()}});
}
void BM_lut3d(benchmark::State& state) {
    if (!lut_disagreement().empty()) {
        state.SkipWithError(lut_disagreement().c_str());
        return;
    }
    run_filter(state, "avfilter.lut3d", {{"av.file", cube_path()}, {"av.interp", "tetrahedral"}});
}
void BM_channel_mixer(benchmark::State& state) {
    run_filter(state, "tavik.channel_mixer", {{"red_red", "0.5"}, {"red_green", "0.3"}, {"red_blue", "0.2"}});
}
void BM_colorchannelmixer(benchmark::State& state) {
    run_filter(state, "avfilter.colorchannelmixer", {{"av.rr", "0.5"}, {"av.rg", "0.3"}, {"av.rb", "0.2"}});
}
void BM_cineon(benchmark::State& state) { run_filter(state, "tavik.cineon", {}); }
void BM_tint(benchmark::State& state) { run_filter(state, "tavik.tint", {{"amount", "0.7"}}); }
void BM_tint_peer(benchmark::State& state) {
    run_filter(state, "avfilter.colorchannelmixer",
                       {{"av.rr", "0.299"}, {"av.rg", "0.587"}, {"av.rb", "0.114"}, {"av.gr", "0.299"},
                        {"av.gg", "0.587"}, {"av.gb", "0.114"}, {"av.br", "0.299"}, {"av.bg", "0.587"},
                        {"av.bb", "0.114"}});
}

BENCHMARK(BM_primaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_primaries_lutrgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_color_tone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_color_tone_curves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lut3d)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_channel_mixer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colorchannelmixer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cineon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tint_peer)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_primaries", "BM_primaries_lutrgb", "primaries / avfilter.lutrgb per 1080p frame", 1.0},
         {"BM_color_tone", "BM_color_tone_curves", "colour tone / avfilter.curves per 1080p frame"},
         {"BM_lut", "BM_lut3d", "3D LUT / avfilter.lut3d tetrahedral per 1080p frame", 1.0},
         {"BM_channel_mixer", "BM_colorchannelmixer", "channel mixer / avfilter.colorchannelmixer per 1080p frame",
          1.0},
         {"BM_cineon", "BM_primaries_lutrgb", "cineon / avfilter.lutrgb per 1080p frame", 1.0},
         {"BM_tint", "BM_tint_peer", "tint / avfilter.colorchannelmixer per 1080p frame"}});
    if (!cube_path().empty()) {
        std::filesystem::remove_all(std::filesystem::path(cube_path()).parent_path());
    }
    return status;
}
