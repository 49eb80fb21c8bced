// `metal_scrub` of a 1080p25 sequence of three stacked video layers, on the
// tests' fake Program monitor with the real render sessions:
//  - uncached settled requests (the frame cache emptied before each one, a
//    new frame each time) against the same frames rendered through the
//    frame session alone on the graph the scrub compiled;
//  - a cached request (the frame just painted) against a bare upload and
//    present of the same frame on the same monitor.

// The program needs the build's MLT repository, the tests' folder and
// GoogleTest (bench/CMakeLists.txt gives them); without them it only says so.
#if defined(TAVIK_MLT_DATA) && __has_include("src/preview/fake_view_host.hpp")

#include <cstdio>
#include <cstdlib>
#include <memory>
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
#include "preview/metal_preview_state.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "src/preview/fake_view_host.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/project.hpp"

namespace {

namespace router = tavik::commands::metal_preview::program::router;
namespace mlt_path = tavik::commands::metal_preview::program::mlt_path;

constexpr int kFps = 25;
constexpr int kSeconds = 20;
constexpr int kRequests = 60;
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
        const auto file = (tavik_bench::mlt_work_dir() / "metal_scrub_1080p25.mp4").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:"
                                    "duration=20 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p '" +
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
    benchmark::RegisterBenchmark("session_alone", session_alone)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("scrub_cached", scrub_cached)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("bare_present", bare_present)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    const int done = tavik::bench::run_with_ratios(
        argc, argv,
        {{"scrub_uncached", "session_alone",
          "uncached settled metal_scrub / the render session alone (1080p, 3 layers; mean target <= 50 ms)", 1.2},
         {"scrub_cached", "bare_present",
          "cached metal_scrub / a bare upload and present of the frame (mean target <= 16 ms, reported)", 0}});
    std::printf("MLT %s\n", tavik_bench::mlt_runtime().version().c_str());
    return done;
}

#else

#include <cstdio>

int main() {
    std::puts("metal_scrub_bench: built without the MLT repository and the tests' folder");
    return 0;
}

#endif
