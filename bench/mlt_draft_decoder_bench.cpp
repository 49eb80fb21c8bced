// A draft keyframe picture from a 1080p H.264 file against the plain libav
// way to the same picture: seek back to the keyframe, decode one frame,
// scale it bilinearly to BGRA. Also reports the first, uncached seek of a
// freshly opened decoder.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "draft_decoder.hpp"
#include "libav_keyframe.hpp"
#include "ratio_report.hpp"

namespace {

constexpr int kOutWidth = 640;
constexpr int kOutHeight = 360;
// Keyframe every second; the times asked land between keyframes.
constexpr uint32_t kTimesMs[] = {2300, 500, 3700, 1200, 2900, 100};

const std::string& clip() {
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("tavik-draft-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const auto file = (dir / "clip.mp4").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "testsrc2=size=1920x1080:rate=25:duration=4 -c:v libx264 -preset veryfast "
                                    "-g 25 -pix_fmt yuv420p '" +
                                    file + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the clip\n");
        }
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); });
        return file;
    }();
    return path;
}

void BM_draft_keyframe(benchmark::State& state) {
    tavik_draft_decoder* decoder = tavik_draft_decoder_open(clip().c_str(), 10000);
    if (decoder == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<uint8_t> pixels(kOutWidth * kOutHeight * 4);
    size_t next = 0;
    for (auto _ : state) {
        const uint32_t time = kTimesMs[next++ % std::size(kTimesMs)];
        if (tavik_draft_decoder_decode(decoder, time, kOutWidth, kOutHeight, pixels.data(), kOutWidth * 4, 10000) !=
            0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    tavik_draft_decoder_close(decoder);
}

void BM_libav_keyframe(benchmark::State& state) {
    tavik::bench::PlainDecoder plain;
    if (!plain.open(clip().c_str())) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<uint8_t> pixels(kOutWidth * kOutHeight * 4);
    size_t next = 0;
    for (auto _ : state) {
        if (!plain.picture_at(kTimesMs[next++ % std::size(kTimesMs)], kOutWidth, kOutHeight, pixels.data())) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(BM_draft_keyframe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libav_keyframe)->Unit(benchmark::kMillisecond);

// The first picture of a freshly opened decoder: nothing cached yet.
void report_uncached_seek() {
    tavik_draft_decoder* decoder = tavik_draft_decoder_open(clip().c_str(), 10000);
    if (decoder == nullptr) {
        return;
    }
    std::vector<uint8_t> pixels(kOutWidth * kOutHeight * 4);
    const auto start = std::chrono::steady_clock::now();
    const int32_t status =
        tavik_draft_decoder_decode(decoder, 2300, kOutWidth, kOutHeight, pixels.data(), kOutWidth * 4, 10000);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    tavik_draft_decoder_close(decoder);
    std::printf("uncached draft seek and decode: %.1f ms (status %d, target <= 50 ms)\n", ms, status);
}

} // namespace

int main(int argc, char** argv) {
    clip();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_draft_keyframe", "BM_libav_keyframe", "draft keyframe / libav seek, decode and swscale", 1.1}},
        report_uncached_seek);
}
