// The program scrub frame at 1/2 scale of a 1080p25 sequence: uncached
// requests through scrub_frame_bytes (capture, ring lookup, the hot graph's
// render, the RGBA conversion and the record) against the same frames
// rendered through the frame session alone, on the graph the scrub
// compiled; and a hot-ring hit against a bare copy of the same RGBA frame.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/app_render_sessions.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/render.hpp"
#include "commands/scrub.hpp"
#include "preview/scrub/scrub_hot_ring.hpp"
#include "preview/scrub/scrub_prefetch.hpp"
#include "mlt_bench_support.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "types/project.hpp"

namespace {

namespace scrub = tavik::commands::scrub;
namespace mlt_frame = tavik::commands::mlt_frame;

constexpr int kFps = 25;
constexpr int kSeconds = 20;
constexpr int kRequests = 100;

struct App {
    tavik::ipc::testing::FakeApp handle;
    tavik::mlt_engine::MltDiagnostics diagnostics;
    tavik::app_render_sessions::RenderSessions sessions;
    std::shared_ptr<tavik::state::app::AppState> state;
    std::shared_ptr<tavik::commands::scrub_hot_ring::ScrubHotRing> ring =
        std::make_shared<tavik::commands::scrub_hot_ring::ScrubHotRing>();
    tavik::utils::Uuid sequence;
    bool ready = false;
};

// Kept for the whole run: the sessions' workers outlive every benchmark.
App& app() {
    static App* made = [] {
        auto* held = new App;
        App& a = *held;
        const auto file = (tavik_bench::mlt_work_dir() / "scrub_1080p25.mp4").string();
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:"
                                    "duration=20 -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p '" +
                                    file + "'";
        if (std::system(command.c_str()) != 0) return held;
        auto media = tavik::test::probe_media_item(file);
        if (!media) return held;
        tavik::types::ProjectState project;
        project.sequences = {tavik::test::one_clip_sequence(
            {.media = media->id, .width = 1920, .height = 1080, .fps = kFps, .length = kSeconds})};
        project.media_items = {*media};
        a.sequence = project.sequences[0].id;
        auto frames = std::make_shared<tavik::runtime::BlockingLocked<tavik::mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", tavik_bench::mlt_work_dir() / "frames", 64u << 20, 256u << 20);
        a.state = std::make_shared<tavik::state::app::AppState>(std::move(project), 10, std::move(frames));
        tavik::state::manage_project_sessions(a.handle.managed(),
                                              std::make_shared<tavik::state::ProjectSessions>(a.state));
        a.sessions = tavik::app_render_sessions::start_render_sessions(
            tavik_bench::mlt_runtime(), a.diagnostics, tavik::app_render_sessions::render_workers());
        tavik::app_render_sessions::manage_render_sessions(a.handle.managed(), a.sessions);
        a.handle.managed().manage(std::make_shared<tavik::mlt::MltRuntime>(tavik_bench::mlt_runtime()));
        a.handle.managed().manage(a.ring);
        a.ready = true;
        return held;
    }();
    return *made;
}

// Frame times spread over the sequence, the same for both contenders.
const std::vector<double>& request_times() {
    static const std::vector<double> times = [] {
        std::mt19937 random(54);
        std::uniform_int_distribution<int> pick(0, kFps * kSeconds - 1);
        std::vector<double> out(kRequests);
        for (double& t : out) t = (pick(random) + 0.5) / kFps;
        return out;
    }();
    return times;
}

void scrub_uncached(benchmark::State& state) {
    App& a = app();
    if (!a.ready) {
        state.SkipWithError("no 1080p sequence");
        return;
    }
    // The hot graph compiled once, as a drag does.
    if (!tavik::runtime::block_on(scrub::scrub_frame_bytes(&a.handle, a.sequence, 0.02, 0.5, false))) {
        state.SkipWithError("the first scrub frame failed");
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a.ring->clear();
        state.ResumeTiming();
        auto record = tavik::runtime::block_on(
            scrub::scrub_frame_bytes(&a.handle, a.sequence, request_times()[next++ % kRequests], 0.5, false));
        if (!record) {
            state.SkipWithError(record.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(record->data());
    }
    a.ring->clear();
    scrub::wait_for_scrub_prefetches();
}

void session_alone(benchmark::State& state) {
    App& a = app();
    if (!a.ready) {
        state.SkipWithError("no 1080p sequence");
        return;
    }
    auto input = tavik::runtime::block_on(mlt_frame::capture_mlt_frame_input(&a.handle, a.sequence, true));
    if (!input) {
        state.SkipWithError(input.error().to_string().c_str());
        return;
    }
    auto compiled = mlt_frame::compile_scrub_graph(&a.handle, *input, 2);
    if (!compiled || !*compiled) {
        state.SkipWithError("the scrub graph did not compile");
        return;
    }
    const auto [version, options] = **compiled;
    std::size_t next = 0;
    for (auto _ : state) {
        auto frame = a.sessions.frames->render_preview_frame_at_seconds_cancellable(
            a.sequence, version, 960, 540, nullptr, options, request_times()[next++ % kRequests]);
        if (!frame) {
            state.SkipWithError(frame.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(frame->bytes.size());
    }
}

// The part of an uncached request that finds the hot graph already
// compiled: the frame run's identity context and the lane's answer.
void compile_reused(benchmark::State& state) {
    App& a = app();
    if (!a.ready) {
        state.SkipWithError("no 1080p sequence");
        return;
    }
    auto input = tavik::runtime::block_on(mlt_frame::capture_mlt_frame_input(&a.handle, a.sequence, true));
    if (!input) {
        state.SkipWithError(input.error().to_string().c_str());
        return;
    }
    for (auto _ : state) {
        auto compiled = mlt_frame::compile_scrub_graph(&a.handle, *input, 2);
        if (!compiled || !*compiled) {
            state.SkipWithError("the scrub graph did not compile");
            break;
        }
        benchmark::DoNotOptimize(compiled->has_value());
    }
}

void ring_hit(benchmark::State& state) {
    App& a = app();
    if (!a.ready) {
        state.SkipWithError("no 1080p sequence");
        return;
    }
    if (!tavik::runtime::block_on(scrub::scrub_frame_bytes(&a.handle, a.sequence, 4.02, 0.5, false))) {
        state.SkipWithError("the first scrub frame failed");
        return;
    }
    for (auto _ : state) {
        auto record = tavik::runtime::block_on(scrub::scrub_frame_bytes(&a.handle, a.sequence, 4.02, 0.5, false));
        if (!record) {
            state.SkipWithError(record.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(record->data());
    }
    a.ring->clear();
    scrub::wait_for_scrub_prefetches();
}

void bare_copy(benchmark::State& state) {
    const std::vector<std::uint8_t> frame(std::size_t{960} * 540 * 4, 0x80);
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(frame);
        benchmark::DoNotOptimize(copy.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("scrub_uncached", scrub_uncached)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("session_alone", session_alone)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("compile_reused", compile_reused)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("ring_hit", ring_hit)->Unit(benchmark::kMillisecond)->Iterations(kRequests);
    benchmark::RegisterBenchmark("bare_copy", bare_copy)->Unit(benchmark::kMillisecond);
    const int done = tavik::bench::run_with_ratios(
        argc, argv,
        {{"scrub_uncached", "session_alone",
          "uncached 1/2 scrub frame / the frame session alone (1080p; mean target <= 50 ms)", 1.2},
         {"compile_reused", "session_alone", "hot graph found compiled / the frame session alone (reported)", 0},
         {"ring_hit", "bare_copy", "hot ring hit / bare RGBA copy of the frame (mean target <= 16 ms, reported)", 0}});
    std::printf("MLT %s\n", tavik_bench::mlt_runtime().version().c_str());
    return done;
}
