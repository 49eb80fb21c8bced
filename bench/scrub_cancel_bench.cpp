// How soon a superseded scrub render on the shared playback graph learns it
// is cancelled: the watcher of the render stage (a task on the asynchronous
// run time polling every 4 ms) against a bare thread polling the same flag
// every 4 ms. MLT 7.12 cannot stop inside a frame, so the session stops at
// its next frame boundary: the latency a user sees is this figure plus the
// rest of the frame being rendered.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "preview/monitors/program/mlt_path/shared_playback.hpp"
#include "ratio_report.hpp"

namespace {

namespace mlt_path = tavik::commands::metal_preview::program::mlt_path;
using Clock = std::chrono::steady_clock;

// Raises the request flag at a point spread over one poll period, then
// spins until `render` is raised; the spin is the measured time.
template <class Start>
void measure(benchmark::State& state, Start start) {
    std::uint64_t step = 0;
    for (auto _ : state) {
        auto request = std::make_shared<std::atomic<bool>>(false);
        auto [render, stop] = start(request);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + ((step++ * 337) % 4000)));
        const auto raised = Clock::now();
        request->store(true, std::memory_order_release);
        while (!render->load(std::memory_order_acquire)) std::this_thread::yield();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - raised).count());
        stop->store(true);
    }
}

void BM_shared_playback_watcher_cancel(benchmark::State& state) {
    measure(state, [](const mlt_path::SharedFlag& request) {
        mlt_path::SharedPlaybackFlags flags = mlt_path::cancel_unless_playback_with(
            [] { return tavik::preview::PreviewMode::scrub(); }, request);
        return std::pair{flags.render_cancel, flags.stop};
    });
}
BENCHMARK(BM_shared_playback_watcher_cancel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_bare_thread_poll_cancel(benchmark::State& state) {
    measure(state, [](const mlt_path::SharedFlag& request) {
        auto render = std::make_shared<std::atomic<bool>>(false);
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::thread([request, render, stop] {
            while (!stop->load()) {
                if (request->load()) {
                    render->store(true);
                    return;
                }
                std::this_thread::sleep_for(mlt_path::kSharedPlaybackPoll);
            }
        }).detach();
        return std::pair{render, stop};
    });
}
BENCHMARK(BM_bare_thread_poll_cancel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_shared_playback_watcher_cancel", "BM_bare_thread_poll_cancel",
          "shared-playback watcher cancel latency / bare 4 ms poll", 1.5}});
}
