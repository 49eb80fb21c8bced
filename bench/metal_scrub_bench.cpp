// `metal_scrub` of a 1080p25 sequence of three stacked video layers, on the
// tests' fake Program monitor with the real render sessions:
//  - uncached settled requests (the frame cache emptied before each one, a
//    new frame each time) against plain libavformat/libavcodec seeking to
//    and decoding the three layers' frames at the same source times (back
//    to the keyframe before, on to the frame shown) and converting them with
//    libswscale to the size the scrub paints, and against the same frames
//    rendered through the frame session alone on the graph the scrub
//    compiled;
//  - a cached request (the frame just painted) against a bare upload and
//    present of the same frame on the same monitor.
// The source is long-GOP H.264 (a keyframe a second, B-frames), checked
// before anything is timed, and so is the scrub's picture: it must be the
// asked frame as FFmpeg decodes it, not a neighbour. The app turns MLT's
// seek pre-roll off at start-up; so does this program. Repetitions of the
// contenders alternate and the ratios are of their medians.

// The program needs the build's MLT repository, the tests' folder and
// GoogleTest (bench/CMakeLists.txt gives them); without them it only says so.
#if defined(TAVIK_MLT_DATA) && __has_include("src/preview/fake_view_host.hpp")

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include "app/app_render_sessions.hpp"
#include "preview/monitors/program/mlt_path/compile.hpp"
#include "commands/metal_preview/program/router.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "interleaved_ratios.hpp"
#include "libav_keyframe.hpp"
#include "preview/metal_preview_state.hpp"
#include "runtime/runtime.hpp"
#include "src/preview/fake_view_host.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/project.hpp"

namespace {

namespace router = tavik::commands::metal_preview::program::router;
namespace mlt_path = tavik::commands::metal_preview::program::mlt_path;

constexpr int kFps = 25;
constexpr int kSeconds = 20;
constexpr int kRequests = 30;
constexpr int kLayers = 3;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// The first clip's track copied twice above it, each copy half transparent
// so every layer reaches the picture.
tavik::types::Sequence three_layers(tavik::types::Sequence s) {
    for (int copy = 0; copy < 2; ++copy) {
        tavik::types::Track track = s.tracks[0];
        track.id = tavik::utils::Uuid::v4();
        track.name = "V" + std::to_string(copy + 2);
        auto* clip = track.clips[0].get_if<tavik::types::clip::Clip>();
        clip->id = tavik::utils::Uuid::v4();
        clip->track_id = track.id;
        clip->opacity = tavik::types::Static<double>{0.5};
        s.tracks.push_back(std::move(track));
    }
    return s;
}

struct App {
    tavik::preview::testing::RenderFixture monitor{kWidth, kHeight};
    std::string file;
    tavik::mlt_engine::MltDiagnostics diagnostics;
    tavik::app_render_sessions::RenderSessions sessions;
    std::shared_ptr<tavik::state::app::AppState> state;
    std::shared_ptr<tavik::state::ProjectSession> session;
    tavik::utils::Uuid sequence;
    bool ready = false;
};

// Kept for the whole run: the sessions' workers outlive every benchmark.
App& app() {
    static App* made = [] {
        auto* held = new App;
        App& a = *held;
        // As the app's start-up does, before any graph is compiled.
        tavik::mlt::set_seek_preroll_disabled(true);
        a.file = (tavik_bench::mlt_work_dir() / "metal_scrub_1080p25.mp4").string();
        const std::string& file = a.file;
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:"
                                    "duration=20 -c:v libx264 -preset veryfast -bf 3 -g 25 -keyint_min 25 "
                                    "-sc_threshold 0 -pix_fmt yuv420p '" +
                                    file + "'";
        if (std::system(command.c_str()) != 0) return held;
        auto media = tavik::test::probe_media_item(file);
        if (!media) return held;
        tavik::types::ProjectState project;
        project.sequences = {three_layers(tavik::test::one_clip_sequence(
            {.media = media->id, .width = kWidth, .height = kHeight, .fps = kFps, .length = kSeconds}))};
        project.media_items = {*media};
        a.sequence = project.sequences[0].id;
        auto frames = std::make_shared<tavik::runtime::BlockingLocked<tavik::mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", tavik_bench::mlt_work_dir() / "frames", 256u << 20, 512u << 20);
        a.state = std::make_shared<tavik::state::app::AppState>(std::move(project), 10, std::move(frames));
        auto registry = std::make_shared<tavik::state::ProjectSessions>(a.state);
        tavik::state::manage_project_sessions(a.monitor.app.managed(), registry);
        a.session = registry->foreground();
        a.sessions = tavik::app_render_sessions::start_render_sessions(
            tavik_bench::mlt_runtime(), a.diagnostics, tavik::app_render_sessions::render_workers());
        tavik::app_render_sessions::manage_render_sessions(a.monitor.app.managed(), a.sessions);
        a.monitor.app.managed().manage(std::make_shared<tavik::mlt::MltRuntime>(tavik_bench::mlt_runtime()));
        a.ready = true;
        return held;
    }();
    return *made;
}

// Frame times spread over the sequence, the same for both contenders.
const std::vector<double>& request_times() {
    static const std::vector<double> times = [] {
        std::mt19937 random(32);
        std::uniform_int_distribution<int> pick(0, kFps * kSeconds - 1);
        std::vector<double> out(kRequests);
        for (double& t : out) t = (pick(random) + 0.5) / kFps;
        return out;
    }();
    return times;
}

tavik::Result<router::MetalScrubResult> scrub(App& a, double t) {
    return tavik::runtime::block_on(
        router::metal_scrub(&a.monitor.app, a.session, a.monitor.state, a.sequence.to_string(), t, {}));
}

// The clip, each layer, shows its source at the sequence's time.
std::uint32_t source_ms(double t) { return static_cast<std::uint32_t>(std::lround(t * 1000)); }

// What the reference must hold for the ratio to mean anything: a 1080p
// file whose keyframes are at least a second apart and whose pictures are
// reordered (B-frames), so a seek decodes forward from a keyframe.
std::optional<std::string> not_long_gop(const std::string& file) {
    tavik::bench::PlainDecoder probe;
    if (!probe.open(file.c_str())) return "libavformat could not open the clip";
    if (probe.codec->width != static_cast<int>(kWidth) || probe.codec->height != static_cast<int>(kHeight)) {
        return "the clip is not 1080p";
    }
    int keys = 0;
    int since_key = -1;
    int shortest_gop = kFps * kSeconds;
    bool reordered = false;
    std::int64_t latest_pts = AV_NOPTS_VALUE;
    while (av_read_frame(probe.format, probe.packet) >= 0) {
        if (probe.packet->stream_index == probe.stream) {
            if ((probe.packet->flags & AV_PKT_FLAG_KEY) != 0) {
                if (since_key >= 0) shortest_gop = std::min(shortest_gop, since_key);
                since_key = 0;
                ++keys;
            }
            if (since_key >= 0) ++since_key;
            const std::int64_t pts = probe.packet->pts;
            if (pts != AV_NOPTS_VALUE && latest_pts != AV_NOPTS_VALUE && pts < latest_pts) reordered = true;
            if (pts != AV_NOPTS_VALUE) latest_pts = std::max(latest_pts == AV_NOPTS_VALUE ? pts : latest_pts, pts);
        }
        av_packet_unref(probe.packet);
    }
    if (keys < 2 || shortest_gop < kFps) return "the clip has keyframes less than a second apart";
    if (!reordered) return "the clip has no B-frames";
    return std::nullopt;
}

// Squared BGR differences of two BGRA pictures of the same size.
double squared_error(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
        }
    }
    return sum;
}

// The scrub paints the asked frame: of FFmpeg's pictures of it and of its
// two neighbours it is nearest the asked one, and near it. Not equal: MLT
// converts 1080p YUV with the Rec. 709 matrix, swscale by default with
// Rec. 601, which shifts saturated colours (about 24 dB on these bars).
std::optional<std::string> scrub_not_frame_accurate(App& a) {
    tavik::bench::PlainDecoder reference;
    if (!reference.open(a.file.c_str())) return "libavformat could not open the clip";
    const std::size_t bytes = std::size_t{kWidth} * kHeight * 4;
    for (int i = 0; i < 4; ++i) {
        const double t = request_times()[static_cast<std::size_t>(i)];
        a.state->cache.invalidate_mlt_frame_cache();
        auto painted = scrub(a, t);
        if (!painted || !painted->painted) return "the scrub did not paint";
        const auto view = a.monitor.program_view();
        if (!view || !view->last_frame || view->last_frame->width != kWidth || view->last_frame->height != kHeight) {
            return "the monitor shows no 1080p frame";
        }
        const std::vector<std::uint8_t>& shown = view->last_frame->bgra;
        std::array<double, 3> errors{};
        for (int step = -1; step <= 1; ++step) {
            std::vector<std::uint8_t> decoded(bytes);
            const double at = std::max(0.5 / kFps, t + double(step) / kFps);
            if (!reference.exact_picture_at(source_ms(at), kWidth, kHeight, decoded.data())) return "FFmpeg failed";
            errors[static_cast<std::size_t>(step + 1)] = squared_error(shown, decoded);
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 * 3.0 * kWidth * kHeight / std::max(errors[1], 1.0));
        std::printf("scrub at %.2f s against FFmpeg's frame: PSNR %.1f dB\n", t, psnr);
        const bool nearest = t < 1.0 / kFps ? errors[1] <= errors[2] : errors[1] < errors[0] && errors[1] < errors[2];
        if (!nearest || psnr < 20) return "the scrub painted another picture than the asked frame";
    }
    return std::nullopt;
}

void scrub_uncached(benchmark::State& state) {
    App& a = app();
    if (!a.ready) {
        state.SkipWithError("no 1080p sequence");
        return;
    }
    // The graph compiled once, as the first frame of a session does.
    if (auto first = scrub(a, 0.02); !first || !first->painted) {
        state.SkipWithError("the first scrub failed");
        return;
    }
    static const std::optional<std::string> wrong = scrub_not_frame_accurate(a);
    if (wrong) {
        state.SkipWithError(wrong->c_str());
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a.state->cache.invalidate_mlt_frame_cache();
        state.ResumeTiming();
        auto painted = scrub(a, request_times()[next++ % kRequests]);
        if (!painted || !painted->painted) {
            state.SkipWithError(painted ? "the scrub did not paint" : painted.error().to_string().c_str());
            break;
        }
    }
}

// The reference: for each asked time, every layer's frame the plain way,
// one after another, each layer with its own open file and decoder.
void ffmpeg_three_layers(benchmark::State& state) {
    App& a = app();
    if (!a.ready) {
        state.SkipWithError("no 1080p sequence");
        return;
    }
    static const std::optional<std::string> not_reference = not_long_gop(a.file);
    if (not_reference) {
        state.SkipWithError(not_reference->c_str());
        return;
    }
    std::array<tavik::bench::PlainDecoder, kLayers> layers;
    std::array<std::vector<std::uint8_t>, kLayers> pictures;
    for (std::size_t i = 0; i < kLayers; ++i) {
        if (!layers[i].open(a.file.c_str())) {
            state.SkipWithError("libavformat could not open the clip");
            return;
        }
        pictures[i].resize(std::size_t{kWidth} * kHeight * 4);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const std::uint32_t ms = source_ms(request_times()[next++ % kRequests]);
        for (std::size_t i = 0; i < kLayers; ++i) {
            if (!layers[i].exact_picture_at(ms, kWidth, kHeight, pictures[i].data())) {
                state.SkipWithError("FFmpeg could not decode the frame");
                return;
            }
        }
        benchmark::DoNotOptimize(pictures.data());
    }
}

void session_alone(benchmark::State& state) {
    App& a = app();
    if (!a.ready) {
        state.SkipWithError("no 1080p sequence");
        return;
    }
    mlt_path::CompileGraphInputs inputs;
    inputs.app = &a.monitor.app;
    inputs.sequence_id = a.sequence.to_string();
    inputs.lane = mlt_path::ScrubGraphLane::Preview;
    auto compiling = mlt_path::compile_graph(inputs);
    auto ticket = tavik::runtime::block_on(std::move(compiling));
    if (!ticket || !*ticket) {
        state.SkipWithError("the scrub graph did not compile");
        return;
    }
    const auto options = mlt_path::scrub_compile_options(mlt_path::ScrubGraphLane::Preview, 1, false, true);
    std::size_t next = 0;
    for (auto _ : state) {
        auto frame = a.sessions.frames->render_preview_frame_at_seconds_cancellable(
            a.sequence, (*ticket)->revision, kWidth, kHeight, nullptr, options, request_times()[next++ % kRequests]);
        if (!frame) {
            state.SkipWithError(frame.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->bytes.size());
    }
}

void scrub_cached(benchmark::State& state) {
    App& a = app();
    if (!a.ready) {
        state.SkipWithError("no 1080p sequence");
        return;
    }
    if (auto first = scrub(a, 4.02); !first || !first->painted) {
        state.SkipWithError("the first scrub failed");
        return;
    }
    for (auto _ : state) {
        auto painted = scrub(a, 4.02);
        if (!painted || !painted->painted) {
            state.SkipWithError("the cached scrub did not paint");
            break;
        }
    }
}

void bare_present(benchmark::State& state) {
    App& a = app();
    const std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4, 0x80);
    const tavik::preview::BgraFrameRef frame{pixels, kWidth, kHeight};
    for (auto _ : state) {
        auto shown = a.monitor.state->render_program_bgra_frame_inner(frame, {kWidth, kHeight}, std::nullopt, {},
                                                                      nullptr, 4.02);
        if (!shown || !*shown) {
            state.SkipWithError("the bare present did not paint");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("scrub_uncached", scrub_uncached)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("ffmpeg_three_layers", ffmpeg_three_layers)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kRequests);
    benchmark::RegisterBenchmark("session_alone", session_alone)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("scrub_cached", scrub_cached)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("bare_present", bare_present)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    const int done = tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"scrub_uncached", "ffmpeg_three_layers",
          "uncached settled metal_scrub / FFmpeg seeking to and decoding the three layers' frames (1080p long GOP)",
          2.0},
         {"scrub_uncached", "session_alone",
          "uncached settled metal_scrub / the render session alone (1080p, 3 layers; mean target <= 50 ms)", 1.2},
         {"scrub_cached", "bare_present",
          "cached metal_scrub / a bare upload and present of the frame (mean target <= 16 ms, reported)", 0}});
    std::printf("MLT %s, FFmpeg %s\n", tavik_bench::mlt_runtime().version().c_str(), av_version_info());
    return done;
}

#else

#include <cstdio>

int main() {
    std::puts("metal_scrub_bench: built without the MLT repository and the tests' folder");
    return 0;
}

#endif
