// The stabiliser's source analysis of 300 frames at 960x540 (decode through
// MLT, luma, pair motion, path smoothing, table) against ffmpeg's
// vidstabdetect over the same file, both decoding it from the start.
// Ratios below 1 mean the analysis is faster than vidstabdetect.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "mlt_bench_support.hpp"
#include "ratio_report.hpp"
#include "tavik-mlt/warp_analysis.hpp"
#include "tavik-mlt/warp_source_analysis.hpp"

namespace {

constexpr std::uint32_t kFrames = 300;

const std::string& clip() {
    static const std::string path = [] {
        const auto file = (tavik_bench::mlt_work_dir() / "shaken_960.mp4").string();
        // testsrc2 blended with a still texture of crossed sines, seen
        // through a shaking window (as in the stabiliser's end-to-end test).
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1040x600:rate=30:duration=10 -f lavfi -i "
            "\"nullsrc=s=1040x600:r=30:d=10,geq=lum='128+60*sin(X/7)*cos(Y/5)+50*sin((X+2*Y)/11)':cb=128:cr=128\" "
            "-filter_complex \"[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]blend=all_mode=average,"
            "crop=w=960:h=540:x='40+8*sin(2*PI*n/11)':y='30+6*sin(2*PI*n/7)'\" -c:v libx264 -preset veryfast "
            "-pix_fmt yuv420p '" +
            file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return file;
    }();
    return path;
}

void analyse(benchmark::State& state, tavik::mlt::WarpStabilizerMethod method) {
    auto engine = tavik::mlt::WarpStabilizerMotionEngine::load(tavik_bench::mlt_runtime());
    if (!engine) {
        state.SkipWithError(engine.error().message().c_str());
        return;
    }
    tavik::mlt::WarpStabilizerAnalysisSource source;
    source.source_path = clip();
    source.method = method;
    source.smoothness = 50;
    source.source_width = source.sequence_width = 960;
    source.source_height = source.sequence_height = 540;
    source.fps_num = 30;
    source.fps_den = 1;
    source.clip_duration = source.effect_duration = kFrames;
    for (auto _ : state) {
        auto result = tavik::mlt::analyze_warp_source(*engine, source, [] { return false; }, [](auto, auto) {});
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(result->table.bytes.get());
    }
}

void BM_warp_subspace(benchmark::State& state) { analyse(state, tavik::mlt::WarpStabilizerMethod::Subspace); }
void BM_warp_translation(benchmark::State& state) { analyse(state, tavik::mlt::WarpStabilizerMethod::Translation); }

void BM_ffmpeg_vidstabdetect(benchmark::State& state) {
    const auto transforms = (tavik_bench::mlt_work_dir() / "transforms.trf").string();
    const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + clip() +
                                "' -frames:v 300 -vf vidstabdetect=result='" + transforms + "' -f null -";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg vidstabdetect failed");
            break;
        }
    }
}

BENCHMARK(BM_warp_subspace)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_warp_translation)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ffmpeg_vidstabdetect)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_warp_subspace", "BM_ffmpeg_vidstabdetect",
          "Subspace analysis of 300 frames at 960 px / ffmpeg vidstabdetect", 1.0},
         {"BM_warp_translation", "BM_ffmpeg_vidstabdetect",
          "Translation analysis of 300 frames at 960 px / ffmpeg vidstabdetect", 1.0}});
}
