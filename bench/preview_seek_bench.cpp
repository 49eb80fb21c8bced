// The uncached preview seek: 200 random times of a 60 s 1080p30 H.264 file
// through the program session's render_frame_at_seconds_at_size on a
// compiled one-clip sequence, against the same frames from a plain mlt++
// harness (seek, get_frame, get_image at the same size and format) and from
// libav's seek and decode. Once on an all-intra file (a keyframe every
// frame), once on a long-GOP one (every 250 frames). The times are drawn
// from the whole file, so no render finds its frame next to the last one.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <mlt++/Mlt.h>

#include "libav_keyframe.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/graph_worker.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "ratio_report.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

namespace ms = tavik::mlt_engine::session;

constexpr int kSeeks = 200;
constexpr std::uint32_t kOutWidth = 960;
constexpr std::uint32_t kOutHeight = 540;
constexpr int kFps = 30;
constexpr int kSeconds = 60;

struct Fixture {
    const char* name;
    int gop;
};
constexpr Fixture kIntra{"intra", 1};
constexpr Fixture kLongGop{"long_gop", 250};

std::string clip(const Fixture& fixture) {
    const auto file = (tavik_bench::mlt_work_dir() / (std::string(fixture.name) + "_1080p30.mp4")).string();
    if (std::filesystem::exists(file)) return file;
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:"
                                "duration=60 -c:v libx264 -preset veryfast -g " +
                                std::to_string(fixture.gop) + " -keyint_min " + std::to_string(fixture.gop) +
                                " -sc_threshold 0 -pix_fmt yuv420p '" + file + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg could not make %s\n", file.c_str());
    return file;
}

// Frame indexes in [0, 1800), the same for every contender.
const std::vector<int>& seek_frames() {
    static const std::vector<int> frames = [] {
        std::mt19937 random(48);
        std::uniform_int_distribution<int> pick(0, kFps * kSeconds - 1);
        std::vector<int> out(kSeeks);
        for (int& f : out) f = pick(random);
        return out;
    }();
    return frames;
}
// A time inside the frame, away from its edges.
double seconds_of(int frame) { return (frame + 0.5) / kFps; }

void session_seek(benchmark::State& state, Fixture fixture) {
    const auto& runtime = tavik_bench::mlt_runtime();
    auto media = tavik::test::probe_media_item(clip(fixture));
    if (!media) {
        state.SkipWithError("ffprobe failed");
        return;
    }
    auto manager = ms::MltSessionManager::start_without_audio(
        tavik::mlt_engine::MltDiagnostics{}, tavik::mlt_engine::MltSessionKind::ProgramPreview,
        [&runtime](ms::WorkerContext context) {
            context.runtime = runtime;
            ms::GraphWorker worker(std::move(context), ms::make_graph_audio(std::nullopt, std::nullopt));
            worker.run();
        });
    if (!manager) {
        state.SkipWithError(manager.error().message().c_str());
        return;
    }
    ms::MltSessionCompileRequest request;
    request.sequence = tavik::test::one_clip_sequence(
        {.media = media->id, .width = 1920, .height = 1080, .fps = kFps, .length = kSeconds});
    request.media_items = {*media};
    request.revision = 1;
    request.generation = manager->generation();
    const auto id = request.sequence.id;
    if (auto compiled = manager->compile_request(std::move(request)); !compiled) {
        state.SkipWithError(compiled.error().message().c_str());
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const int frame = seek_frames()[next++ % kSeeks];
        auto rendered = manager->render_frame_at_seconds_at_size(id, 1, ms::FrameSize{kOutWidth, kOutHeight}, nullptr,
                                                                 ms::GraphOptions::any(), seconds_of(frame));
        if (!rendered) {
            state.SkipWithError(rendered.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(rendered->bytes.size());
    }
}

void mltxx_seek(benchmark::State& state, Fixture fixture) {
    tavik_bench::mlt_runtime();  // the same repository, initialised once
    Mlt::Factory::init(nullptr);
    Mlt::Profile profile("atsc_1080p_30");
    Mlt::Producer producer(profile, "avformat", clip(fixture).c_str());
    if (!producer.is_valid()) {
        state.SkipWithError("mlt++ producer failed");
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        producer.seek(seek_frames()[next++ % kSeeks]);
        std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
        mlt_image_format format = mlt_image_rgba;
        int width = static_cast<int>(kOutWidth);
        int height = static_cast<int>(kOutHeight);
        frame->set("consumer.rescale", "bilinear");
        const std::uint8_t* image = frame->get_image(format, width, height);
        if (image == nullptr) {
            state.SkipWithError("get_image failed");
            break;
        }
        benchmark::DoNotOptimize(image);
    }
}

void libav_seek(benchmark::State& state, Fixture fixture) {
    tavik::bench::PlainDecoder plain;
    if (!plain.open(clip(fixture).c_str())) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<std::uint8_t> pixels(std::size_t{kOutWidth} * kOutHeight * 4);
    std::size_t next = 0;
    for (auto _ : state) {
        const auto ms = static_cast<std::uint32_t>(seconds_of(seek_frames()[next++ % kSeeks]) * 1000);
        if (!plain.exact_picture_at(ms, kOutWidth, kOutHeight, pixels.data())) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const Fixture& fixture : {kIntra, kLongGop}) {
        clip(fixture);
        const std::string suffix = fixture.name;
        benchmark::RegisterBenchmark(("session_seek_" + suffix).c_str(), session_seek, fixture)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kSeeks);
        benchmark::RegisterBenchmark(("mltxx_seek_" + suffix).c_str(), mltxx_seek, fixture)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kSeeks);
        benchmark::RegisterBenchmark(("libav_seek_" + suffix).c_str(), libav_seek, fixture)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kSeeks);
    }
    std::printf("MLT %s, FFmpeg %s\n", tavik_bench::mlt_runtime().version().c_str(), av_version_info());
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"session_seek_intra", "mltxx_seek_intra",
          "uncached seek / mlt++ harness (all-intra; mean target <= 50 ms)", 1.1},
         {"session_seek_intra", "libav_seek_intra", "uncached seek / libav seek and decode (all-intra, reported)", 0},
         {"session_seek_long_gop", "mltxx_seek_long_gop", "uncached seek / mlt++ harness (long GOP)", 1.1},
         {"session_seek_long_gop", "libav_seek_long_gop",
          "uncached seek / libav seek and decode (long GOP, reported)", 0}});
}
