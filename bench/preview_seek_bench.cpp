// The uncached preview seek: random times of a 60 s 1080p30 H.264 file
// through the program session's render_frame_at_seconds_at_size on a
// compiled one-clip sequence, against the same frames from a plain mlt++
// harness (seek, get_frame, get_image at the same size and format) and from
// libav's seek and decode. Once on an all-intra file (a keyframe every
// frame), once on a long-GOP one (every 250 frames). The times are drawn
// from the whole file, so no render finds its frame next to the last one.
// Before timing, the session's pictures of a few of the times must show the
// frames the mlt++ harness decodes there, not a neighbour. Each contender
// first renders one frame untimed (the producers open their
// file on their first frame); repetitions of the contenders alternate, each
// taking the next stretch of the same times, and the ratios are of their
// medians. The app turns MLT's seek pre-roll off at start-up; so does this
// program, before any graph compiles (the mlt++ harness has none of the
// app's producer settings and keeps MLT's default).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <mlt++/Mlt.h>

#include "interleaved_ratios.hpp"
#include "libav_keyframe.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/graph_worker.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/runtime.hpp"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

namespace ms = tavik::mlt_engine::session;

constexpr int kSeeks = 200;
constexpr int kRepetitions = 5;
constexpr int kSeeksPerRepetition = kSeeks / kRepetitions;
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

// Where a contender's next repetition starts in the seek list: each
// repetition takes the next stretch, so the repetitions of all contenders
// together ask the same frames in the same order.
std::size_t& cursor(const std::string& contender) {
    static std::map<std::string, std::size_t> next;
    return next[contender];
}

// The harness's full-size RGBA picture of `frame`, averaged 2 × 2 down to
// the session's size, as BGRA.
std::optional<std::vector<std::uint8_t>> mltxx_picture(Mlt::Producer& producer, int frame) {
    producer.seek(frame);
    std::unique_ptr<Mlt::Frame> got(producer.get_frame());
    mlt_image_format format = mlt_image_rgba;
    int width = static_cast<int>(kOutWidth) * 2;
    int height = static_cast<int>(kOutHeight) * 2;
    const std::uint8_t* image = got->get_image(format, width, height);
    if (image == nullptr || width != static_cast<int>(kOutWidth) * 2 || height != static_cast<int>(kOutHeight) * 2) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(std::size_t{kOutWidth} * kOutHeight * 4);
    for (std::size_t y = 0; y < kOutHeight; ++y) {
        for (std::size_t x = 0; x < kOutWidth; ++x) {
            for (std::size_t c = 0; c < 4; ++c) {
                const std::size_t at = ((2 * y) * std::size_t(width) + 2 * x) * 4 + c;
                const int sum = image[at] + image[at + 4] + image[at + std::size_t(width) * 4] +
                                image[at + std::size_t(width) * 4 + 4];
                const std::size_t bgra = c == 3 ? 3 : 2 - c;
                out[(y * kOutWidth + x) * 4 + bgra] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
        }
    }
    return out;
}

double squared_error(std::span<const std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
        }
    }
    return sum;
}

// The session's picture at each of a few seek times is nearer the harness's
// picture of that frame than of the next one.
template <class Render>
std::optional<std::string> session_not_mltxx(const Fixture& fixture, Render& render) {
    Mlt::Factory::init(nullptr);
    Mlt::Profile profile("atsc_1080p_30");
    Mlt::Producer producer(profile, "avformat", clip(fixture).c_str());
    if (!producer.is_valid()) return "mlt++ producer failed";
    for (std::size_t i = 0; i < 3; ++i) {
        const int frame = std::min(seek_frames()[i], kFps * kSeconds - 2);
        auto rendered = render(frame);
        if (!rendered) return rendered.error().message();
        if (rendered->width != kOutWidth || rendered->height != kOutHeight) return "the session's frame has another size";
        const auto shown = mltxx_picture(producer, frame);
        const auto next = mltxx_picture(producer, frame + 1);
        if (!shown || !next) return "mlt++ get_image failed";
        const auto bytes = rendered->bytes.bytes();
        const double error = squared_error(bytes, *shown);
        const double psnr = 10 * std::log10(255.0 * 255.0 * 3.0 * kOutWidth * kOutHeight / std::max(error, 1.0));
        std::printf("%s frame %d: session against mlt++ PSNR %.1f dB\n", fixture.name, frame, psnr);
        if (error >= squared_error(bytes, *next) || psnr < 30) return "the session drew another picture than mlt++";
    }
    return std::nullopt;
}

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
    const auto render = [&](int frame) {
        return manager->render_frame_at_seconds_at_size(id, 1, ms::FrameSize{kOutWidth, kOutHeight}, nullptr,
                                                        ms::GraphOptions::any(), seconds_of(frame));
    };
    static std::map<std::string, std::optional<std::string>> checked;
    if (!checked.contains(fixture.name)) checked[fixture.name] = session_not_mltxx(fixture, render);
    if (const auto& wrong = checked[fixture.name]) {
        state.SkipWithError(wrong->c_str());
        return;
    }
    if (auto first = render(0); !first) {
        state.SkipWithError(first.error().message().c_str());
        return;
    }
    std::size_t& next = cursor(std::string("session_") + fixture.name);
    for (auto _ : state) {
        auto rendered = render(seek_frames()[next++ % kSeeks]);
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
    const auto picture = [&producer](int frame) {
        producer.seek(frame);
        std::unique_ptr<Mlt::Frame> got(producer.get_frame());
        mlt_image_format format = mlt_image_rgba;
        int width = static_cast<int>(kOutWidth);
        int height = static_cast<int>(kOutHeight);
        got->set("consumer.rescale", "bilinear");
        return got->get_image(format, width, height) != nullptr;
    };
    if (!picture(0)) {
        state.SkipWithError("get_image failed");
        return;
    }
    std::size_t& next = cursor(std::string("mltxx_") + fixture.name);
    for (auto _ : state) {
        if (!picture(seek_frames()[next++ % kSeeks])) {
            state.SkipWithError("get_image failed");
            break;
        }
    }
}

void libav_seek(benchmark::State& state, Fixture fixture) {
    tavik::bench::PlainDecoder plain;
    if (!plain.open(clip(fixture).c_str())) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<std::uint8_t> pixels(std::size_t{kOutWidth} * kOutHeight * 4);
    if (!plain.exact_picture_at(0, kOutWidth, kOutHeight, pixels.data())) {
        state.SkipWithError("decode failed");
        return;
    }
    std::size_t& next = cursor(std::string("libav_") + fixture.name);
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
    tavik::mlt::set_seek_preroll_disabled(true);
    for (const Fixture& fixture : {kIntra, kLongGop}) {
        clip(fixture);
        const std::string suffix = fixture.name;
        benchmark::RegisterBenchmark(("session_seek_" + suffix).c_str(), session_seek, fixture)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kSeeksPerRepetition);
        benchmark::RegisterBenchmark(("mltxx_seek_" + suffix).c_str(), mltxx_seek, fixture)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kSeeksPerRepetition);
        benchmark::RegisterBenchmark(("libav_seek_" + suffix).c_str(), libav_seek, fixture)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(kSeeksPerRepetition);
    }
    std::printf("MLT %s, FFmpeg %s\n", tavik_bench::mlt_runtime().version().c_str(), av_version_info());
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"session_seek_intra", "mltxx_seek_intra",
          "uncached seek / mlt++ harness (all-intra; mean target <= 50 ms)", 1.1},
         {"session_seek_intra", "libav_seek_intra", "uncached seek / libav seek and decode (all-intra, reported)", 0},
         {"session_seek_long_gop", "mltxx_seek_long_gop", "uncached seek / mlt++ harness (long GOP)", 1.1},
         {"session_seek_long_gop", "libav_seek_long_gop",
          "uncached seek / libav seek and decode (long GOP, reported)", 0}},
        kRepetitions);
}
