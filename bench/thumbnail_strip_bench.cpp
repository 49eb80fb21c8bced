// A 64-cell timeline strip of a 1080p30 H.264 clip with one-second groups of
// pictures, 160 x 90 cells: decode_strip_frames (one demuxer and decoder for
// all times, the first picture inside half a slot) against the same 64
// times decoded exactly by plain libavcodec, seeking to the keyframe before
// each and decoding forward, scaled to the cell with the same scaler. Both
// open the file once per strip.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "thumbnails/thumbnail_av_strip.hpp"
#include "thumbnails/thumbnail_strip.hpp"
#include "libav_keyframe.hpp"
#include "ratio_report.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

constexpr std::uint32_t kCells = 64;
constexpr double kDuration = 12.0;
constexpr int kCellWidth = 160;
constexpr int kCellHeight = 90;

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto made = std::filesystem::temp_directory_path() / ("tavik-thumbnail-strip-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        std::atexit([] { std::filesystem::remove_all(work_dir()); });
        return made;
    }();
    return dir;
}

const std::string& clip() {
    static const std::string path = [] {
        const auto file = (work_dir() / "gop30_1080p30.mp4").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" +
                                    std::to_string(kDuration) +
                                    " -c:v libx264 -preset veryfast -g 30 -keyint_min 30 -sc_threshold 0 "
                                    "-pix_fmt yuv420p '" +
                                    file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return file;
    }();
    return path;
}

const std::vector<double>& times() {
    static const std::vector<double> strip = tavik::commands::thumbnail::strip_times(kCells, kDuration);
    return strip;
}

void BM_strip_decode(benchmark::State& state) {
    const double tolerance = 0.5 * kDuration / kCells;
    for (auto _ : state) {
        auto frames = tavik::commands::thumbnail::decode_strip_frames(clip(), times(), kCellWidth, kCellHeight,
                                                                      tolerance);
        if (!frames || frames->size() != kCells) {
            state.SkipWithError(frames ? "short strip" : frames.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(frames->back().bgra.data());
    }
}

// The reference: the exact frame at each time, from the keyframe before it.
void BM_libavcodec_seek_decode_64(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(std::size_t(kCellWidth) * kCellHeight * 4);
    for (auto _ : state) {
        tavik::bench::PlainDecoder plain;
        if (!plain.open(clip().c_str())) {
            state.SkipWithError("open failed");
            break;
        }
        for (const double t : times()) {
            const auto time_ms = static_cast<std::uint32_t>(std::lround(t * 1000));
            if (!plain.exact_picture_at(time_ms, kCellWidth, kCellHeight, pixels.data(),
                                        SWS_AREA | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND)) {
                state.SkipWithError("decode failed");
                return;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(BM_strip_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libavcodec_seek_decode_64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    clip();
    std::printf("FFmpeg %s\n", av_version_info());
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_strip_decode", "BM_libavcodec_seek_decode_64",
          "64-cell strip / libavcodec exact seek and decode of the same 64 times", 1.0}});
}
