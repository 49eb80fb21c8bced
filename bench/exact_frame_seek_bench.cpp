// Exact frames for scrubbing on a 1080p30 H.264 file with a one-second
// group of pictures: decode_frame_inner missing its cache (tolerance 0,
// so every ask decodes) against plain libavcodec seeking to and decoding
// the same frame and converting it to BGRA. The asked times move across
// groups, so every ask seeks; the files stay open, as while scrubbing.
// Against the same reference: a frame shown again, its texture found under
// its key and presented on a 1280 x 720 Program monitor.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "libav_keyframe.hpp"
#include "preview/av_decoder.hpp"
#include "preview/gpu/shared_gpu.hpp"
#include "preview/gpu/software_surface.hpp"
#include "preview/program_texture_cache.hpp"
#include "preview/surface.hpp"
#include "ratio_report.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

// Late in their group: most of a second decoded after each seek.
constexpr double kTimes[] = {4.9, 1.5, 7.7, 3.2, 0.8, 6.6, 2.4, 5.9};

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto made = std::filesystem::temp_directory_path() / ("tavik-exact-frame-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        std::atexit([] { std::filesystem::remove_all(work_dir()); });
        return made;
    }();
    return dir;
}

const std::string& clip() {
    static const std::string path = [] {
        const auto file = (work_dir() / "gop30_1080p30.mp4").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "testsrc2=size=1920x1080:rate=30:duration=9 -c:v libx264 -preset veryfast "
                                    "-g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt yuv420p '" +
                                    file + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return file;
    }();
    return path;
}

void BM_exact_frame_uncached(benchmark::State& state) {
    tavik::preview::AvDecoder decoder(tavik::preview::new_shared_frame_cache(), true);
    std::size_t next = 0;
    for (auto _ : state) {
        auto frame = decoder.decode_frame_inner(clip(), kTimes[next++ % std::size(kTimes)], 0);
        if (!frame) {
            state.SkipWithError(frame.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->pixels.data());
    }
}

// The reference: seek back to the key frame, decode up to the frame shown
// at t, convert it with the same scaler.
void BM_libavcodec_seek_decode(benchmark::State& state) {
    tavik::bench::PlainDecoder plain;
    if (!plain.open(clip().c_str())) {
        state.SkipWithError("open failed");
        return;
    }
    const int width = plain.codec->width;
    const int height = plain.codec->height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    std::size_t next = 0;
    for (auto _ : state) {
        const auto time_ms = static_cast<std::uint32_t>(std::lround(kTimes[next++ % std::size(kTimes)] * 1000));
        if (!plain.exact_picture_at(time_ms, width, height, pixels.data(), SWS_BICUBIC)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

// A texture key hit, then the present: the blit into a back buffer and the
// hand-over to the widget (a sink that keeps nothing).
void BM_cached_display(benchmark::State& state) {
    namespace pv = tavik::preview;
    auto gpu = pv::gpu::SharedGpu::create(nullptr, {});
    if (!gpu) {
        state.SkipWithError("no software device");
        return;
    }
    auto window = std::make_shared<pv::gpu::SoftwareSurface>();
    window->set_sink([](const pv::gpu::TextureView&) {});
    pv::MonitorSurface surface(window, **gpu, 1280, 720);
    pv::ProgramTextureCache cache;
    auto frame = pv::gpu::Texture::make("frame", 1920, 1080);
    for (std::size_t i = 0; i < frame->bgra.size(); ++i) frame->bgra[i] = static_cast<std::uint8_t>(i * 31u >> 3);
    const pv::ProgramTextureKey key{{1, 2, 3}, 1};
    cache.insert(key, 1920, 1080, frame);
    for (auto _ : state) {
        auto hit = cache.lookup(key, 1920, 1080);
        if (!hit) {
            state.SkipWithError("no cache hit");
            break;
        }
        pv::PresentFrameArgs args;
        args.source = *hit;
        args.source_size = {1920, 1080};
        args.sequence_size = {1920, 1080};
        auto shown = surface.render_program_frame_with_outcome(**gpu, args);
        if (!shown || !*shown) {
            state.SkipWithError("not presented");
            break;
        }
    }
}

BENCHMARK(BM_exact_frame_uncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cached_display)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libavcodec_seek_decode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    clip();
    std::printf("FFmpeg %s\n", av_version_info());
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_exact_frame_uncached", "BM_libavcodec_seek_decode",
          "uncached exact frame / libavcodec seek and decode of the same frame (mean target <= 50 ms)", 1.2},
         {"BM_cached_display", "BM_libavcodec_seek_decode",
          "cached display on a 1280 x 720 monitor / libavcodec seek and decode of the same frame (mean target <= 16 ms)"}});
}
