// The face check's eight take pictures of a 10 s 1080p take, rendered
// through MLT at 1024 × 576 into PNG files, against ffmpeg's fps filter
// extracting eight frames at the same times and size to PNG. Both must
// leave eight 1024 × 576 pictures, else the run fails.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "face_identity/frames.hpp"
#include "interleaved_ratios.hpp"
#include "mlt_bench_support.hpp"
#include "support/probed_media.hpp"
#include "support/shell_command.hpp"
#include "types/media.hpp"

namespace {

namespace fs = std::filesystem;
namespace ff = tavik::face_identity::frames;

struct Take {
    tavik::types::MediaItem item;
    bool ok = false;
    Take() {
        const fs::path file = tavik_bench::mlt_work_dir() / "take.mp4";
        if (!tavik::test::make_media_with_ffmpeg(
                file, "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 -pix_fmt yuv420p")) {
            return;
        }
        auto probed = tavik::test::probe_media_item(file);
        if (!probed) return;
        item = *probed;
        ok = true;
    }
};

const Take& take() {
    static const Take t;
    return t;
}

bool eight_pictures(const fs::path& folder) {
    for (int i = 0; i < 8; ++i) {
        const auto dims = tavik::test::shell_output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                                    tavik::test::shell_quote((folder / (std::to_string(i) + ".png")).string()));
        if (dims != "1024,576\n") return false;
    }
    return true;
}

void BM_TakeFrames(benchmark::State& state) {
    if (!take().ok) {
        state.SkipWithError("ffmpeg could not make the take");
        return;
    }
    const fs::path folder = tavik_bench::mlt_work_dir() / "mlt";
    {
        auto checked = ff::render_frames(tavik_bench::mlt_runtime(), take().item, folder);
        if (!checked || checked->frames.size() != 8 || !eight_pictures(folder)) {
            state.SkipWithError("the take's pictures were not eight of 1024 x 576");
            return;
        }
    }
    for (auto _ : state) {
        auto taken = ff::render_frames(tavik_bench::mlt_runtime(), take().item, folder);
        if (!taken) {
            state.SkipWithError("a render failed");
            return;
        }
    }
}
BENCHMARK(BM_TakeFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegFpsFrames(benchmark::State& state) {
    if (!take().ok) {
        state.SkipWithError("ffmpeg could not make the take");
        return;
    }
    const fs::path folder = tavik_bench::mlt_work_dir() / "ffmpeg";
    fs::create_directories(folder);
    // Eight frames 1.25 s apart from 0.625 s: the centres of eight slices.
    const std::string command = "ffmpeg -v error -y -ss 0.625 -i " + tavik::test::shell_quote(take().item.file_path) +
                                " -vf fps=0.8,scale=1024:576 -frames:v 8 -start_number 0 " +
                                tavik::test::shell_quote((folder / "%d.png").string());
    if (std::system(command.c_str()) != 0 || !eight_pictures(folder)) {
        state.SkipWithError("ffmpeg did not extract eight pictures of 1024 x 576");
        return;
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}
BENCHMARK(BM_FfmpegFpsFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_TakeFrames", "BM_FfmpegFpsFrames", "take_frames / ffmpeg -vf fps to PNG", 0}}, 3);
}
