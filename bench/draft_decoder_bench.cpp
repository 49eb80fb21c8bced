// The raw lane's keyframe draft on a long-GOP 1080p30 H.264 file (a
// keyframe every 250 frames): decode_raw_draft of the keyframe before each
// asked time against the plain libav way to the same picture at the same
// size. The asked pictures cycle through more keys than the lane keeps, so
// every one is decoded; the decoder itself stays open, as while scrubbing.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "libav_keyframe.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/raw_lane.hpp"
#include "ratio_report.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

constexpr int kOutHeight = 360;
// Eight keyframe intervals × four widths: 32 pictures against the lane's 24.
constexpr std::uint32_t kTimesMs[] = {8400, 25100, 50100, 16700, 41700, 33400, 100, 58400};
constexpr int kWidths[] = {640, 648, 656, 664};

const std::string& clip() {
    static const std::string path = [] {
        const auto file = (tavik_bench::mlt_work_dir() / "long_gop_1080p30.mp4").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "testsrc2=size=1920x1080:rate=30:duration=60 -c:v libx264 -preset veryfast "
                                    "-g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p '" +
                                    file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return file;
    }();
    return path;
}

struct Ask {
    std::uint32_t time_ms;
    int width;
};

Ask ask(std::size_t i) { return {kTimesMs[i % std::size(kTimesMs)], kWidths[(i / std::size(kTimesMs)) % std::size(kWidths)]}; }

void BM_decode_raw_draft(benchmark::State& state) {
    const auto& runtime = tavik_bench::mlt_runtime();
    tavik::mlt_engine::DraftRegistry registry;
    std::size_t next = 0;
    for (auto _ : state) {
        const Ask a = ask(next++);
        tavik::mlt_engine::RawDraft draft;
        draft.file_path = clip();
        draft.keyframe_ms = a.time_ms;
        auto picture = registry.decode(runtime, draft, static_cast<std::uint32_t>(a.width), kOutHeight);
        if (!picture) {
            state.SkipWithError(picture.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(picture->get());
    }
}

void BM_libav_keyframe(benchmark::State& state) {
    tavik::bench::PlainDecoder plain;
    if (!plain.open(clip().c_str())) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<uint8_t> pixels(static_cast<std::size_t>(kWidths[3]) * kOutHeight * 4);
    std::size_t next = 0;
    for (auto _ : state) {
        const Ask a = ask(next++);
        if (!plain.picture_at(a.time_ms, a.width, kOutHeight, pixels.data())) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(BM_decode_raw_draft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libav_keyframe)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    clip();
    std::printf("MLT %s, FFmpeg %s\n", tavik_bench::mlt_runtime().version().c_str(), av_version_info());
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_decode_raw_draft", "BM_libav_keyframe",
          "decode_raw_draft of the preceding keyframe / libav keyframe decode (long GOP; mean target <= 50 ms)",
          1.1}});
}
