// The shot scan of a 180 s 1080p30 source (ten grey 96 x 54 pictures a
// second with their change scores, cuts refined, through MLT) against
// ffmpeg producing the same pictures: `-vf fps=10,scale=96:-2,format=gray
// -f rawvideo`. Both must give 1800 pictures of 96 x 54 before the ratio
// counts. Ratio of wall times.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "agent/tools/look_shots.hpp"
#include "mlt_bench_support.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "support/probed_media.hpp"

namespace {

namespace look_shots = tavik::commands::agent_tools::look_shots;

constexpr int kSeconds = 180;
constexpr std::size_t kSamples = kSeconds * 10;

const std::filesystem::path& source() {
    static const std::filesystem::path file = [] {
        auto made = tavik_bench::mlt_work_dir() / "scan_source.mp4";
        const std::string arguments = "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" +
                                      std::to_string(kSeconds) + " -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p";
        if (!tavik::test::make_media_with_ffmpeg(made, arguments)) std::abort();
        return made;
    }();
    return file;
}

void BM_shot_scan(benchmark::State& state) {
    const auto runtime = std::make_shared<const tavik::mlt::MltRuntime>(tavik_bench::mlt_runtime());
    for (auto _ : state) {
        auto list = tavik::runtime::block_on(look_shots::measure(runtime, source().string(), kSeconds));
        state.PauseTiming();
        const auto scan = look_shots::scanned(source());
        if (!list || !scan || scan->luma.size() != kSamples || scan->width != 96 || scan->height != 54) {
            state.SkipWithError("the scan did not give 1800 pictures of 96 x 54");
            break;
        }
        state.ResumeTiming();
    }
}

void BM_ffmpeg_gray_samples(benchmark::State& state) {
    const std::string command = "ffmpeg -v error -i '" + source().string() +
                                "' -vf fps=10,scale=96:-2,format=gray -f rawvideo -";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("ffmpeg did not start");
            break;
        }
        std::size_t bytes = 0;
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes += n;
        const int status = pclose(pipe);
        // fps=10 may round the last sample in or out.
        const std::size_t picture = 96 * 54;
        if (status != 0 || bytes % picture != 0 || bytes / picture < kSamples || bytes / picture > kSamples + 1) {
            state.SkipWithError("ffmpeg did not give 1800 pictures of 96 x 54");
            break;
        }
    }
}

BENCHMARK(BM_shot_scan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ffmpeg_gray_samples)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    source();
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_shot_scan", "BM_ffmpeg_gray_samples", "shot scan of 180 s 1080p / ffmpeg's grey samples", 1.3}});
}
