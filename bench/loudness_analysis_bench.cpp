// The loudness of a 10-minute 48 kHz stereo file: the analysis a clip
// measurement runs (rendered through MLT, measured with true peak) against
// ffmpeg's ebur128 filter with true peak over the same file.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "mlt_bench_support.hpp"
#include "mlt_engine/loudness_analysis.hpp"
#include "ratio_report.hpp"

namespace {

constexpr double kSeconds = 600.0;

const std::string& programme() {
    static const std::string path = [] {
        const auto file = (tavik_bench::mlt_work_dir() / "programme_10min.wav").string();
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"anoisesrc=c=pink:r=48000:a=0.3:d=600:s=5\" "
            "-af \"volume='0.4+0.6*abs(sin(t/7))':eval=frame\" -ac 2 -c:a pcm_s16le '" + file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the file\n");
        return file;
    }();
    return path;
}

tavik::types::MediaItem item() {
    tavik::types::MediaItem media;
    media.file_path = programme();
    media.file_name = "programme_10min.wav";
    media.media_info.duration = kSeconds;
    media.media_info.has_audio = true;
    media.media_info.sample_rate = 48000;
    media.media_info.channels = 2;
    return media;
}

void BM_measure_clip_loudness(benchmark::State& state) {
    const auto& runtime = tavik_bench::mlt_runtime();
    const auto media = item();
    for (auto _ : state) {
        auto report = tavik::mlt_engine::loudness_analysis::analyze_source_loudness(runtime, media,
                                                                                   {0.0, kSeconds, 48000, 2});
        if (!report) state.SkipWithError(report.error().message().c_str());
        benchmark::DoNotOptimize(report);
    }
}

// The rendering alone, through the same graph, with the samples only looked at.
void BM_render_source_audio(benchmark::State& state) {
    const auto& runtime = tavik_bench::mlt_runtime();
    const auto media = item();
    for (auto _ : state) {
        float last = 0;
        auto rendered = tavik::mlt_engine::audio_analysis::render_source_audio_chunks(
            runtime, media, {0.0, kSeconds, 48000, 2}, [&last](tavik::mlt::timeline::AudioChunk chunk) {
                if (!chunk.samples.empty()) last = chunk.samples.back();
                return std::expected<void, tavik::mlt::MltError>();
            });
        if (!rendered) state.SkipWithError(rendered.error().message().c_str());
        benchmark::DoNotOptimize(last);
    }
}

void BM_ffmpeg_ebur128(benchmark::State& state) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -nostats -loglevel error -i '" + programme() +
        "' -af ebur128=peak=true -f null - > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
}

BENCHMARK(BM_measure_clip_loudness)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_render_source_audio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ffmpeg_ebur128)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    programme();
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_measure_clip_loudness", "BM_ffmpeg_ebur128", "clip loudness / ffmpeg ebur128", 1.0},
                     {"BM_render_source_audio", "BM_ffmpeg_ebur128", "rendering alone / ffmpeg ebur128"}});
}
