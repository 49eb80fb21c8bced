// A frame of a 1920 × 1080 composition (frame script, capture, PNG decode,
// strip check, crop) against a bare capture of the same page by the
// browser, in the same run. The ratio of the two is the engine's overhead.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <benchmark/benchmark.h>

#include "tavik-html-engine/bench_hooks.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavik::html_engine::Composition;

const char* const kPage = R"(<!doctype html><html><head><style>
html, body { margin: 0; width: 1920px; height: 1080px; overflow: hidden;
             background: linear-gradient(135deg, #1d2b53, #7e2553 60%, #ff004d); font-family: sans-serif; }
h1 { position: absolute; left: 160px; top: 380px; margin: 0; font-size: 140px; color: #fff1e8;
     animation: rise 2s ease-out both; }
.bar { position: absolute; left: 160px; top: 600px; height: 24px; background: #ffec27; animation: grow 2s linear both; }
@keyframes rise { from { transform: translateY(80px); opacity: 0; } to { transform: none; opacity: 1; } }
@keyframes grow { from { width: 0; } to { width: 1600px; } }
</style></head><body><h1>Quarterly results</h1><div class="bar"></div></body></html>)";

fs::path g_page;

template <typename F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

void BM_FrameAt(benchmark::State& state) {
    off_main([&] {
        auto composition = Composition::open("file://" + g_page.string(), 1920, 1080);
        if (!composition) {
            state.SkipWithError(composition.error().to_string().c_str());
            return;
        }
        double t = 0;
        for (auto _ : state) {
            t = t >= 2.0 ? 0.0 : t + 1.0 / 30;
            auto frame = composition->frame_at(t, 5s);
            if (!frame) {
                state.SkipWithError(frame.error().to_string().c_str());
                break;
            }
            benchmark::DoNotOptimize(frame->pixels.data());
        }
    });
}
BENCHMARK(BM_FrameAt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BareCapture(benchmark::State& state) {
    off_main([&] {
        auto composition = Composition::open("file://" + g_page.string(), 1920, 1080);
        if (!composition) {
            state.SkipWithError(composition.error().to_string().c_str());
            return;
        }
        // The same picture as the frames draw, painted once.
        if (!composition->frame_at(1.0, 5s)) {
            state.SkipWithError("the page did not paint");
            return;
        }
        for (auto _ : state) {
            auto captured = tavik::html_engine::bare_capture(*composition, 5s);
            if (!captured) {
                state.SkipWithError(captured.error().c_str());
                break;
            }
            benchmark::DoNotOptimize(*captured);
        }
    });
}
BENCHMARK(BM_BareCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (fs::temp_directory_path() / "tavik-html-engine-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root(pattern);
    g_page = root / "page.html";
    std::ofstream(g_page) << kPage;
    auto started = tavik::html_engine::initialize({.root_cache_path = root / "launch"});
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().to_string().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tavik::html_engine::shutdown();
    fs::remove_all(root);
    return 0;
}
