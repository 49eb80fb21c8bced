// A page's frame requests along playback (30 fps for 2 s, paced as the
// program monitor asks) against direct frame calls of a composition for the
// same times. The time measured is what the caller waits: the ahead work
// pays when the page's waits are well under the direct renders. The page
// may open twins of its composition when one cannot keep up. Every frame
// the page answers must be the frame of its time, and a sample of them the
// direct render's pixels, or the run fails. The runs alternate and each
// ratio is of their medians.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "html_engine/host.hpp"
#include "html_engine/page.hpp"
#include "preview/program_overlay.hpp"
#include "interleaved_ratios.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tavik;

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};
constexpr Size kFull{1920, 1080};
// A quarter-size page, where a render is shorter than a playback frame.
constexpr Size kSmall{480, 270};
// Not the browser: a composition of steady 20 ms paints.
constexpr Size kSteady{0, 0};
constexpr double kStep = 1.0 / 30;
constexpr int kFrames = 60;

// An analytic lower third: a bar that slides in, a title that fades, a
// progress line: every frame differs and is known from its time alone.
const char* const kFixture = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; font-family: sans-serif; }
#bar { position: absolute; left: 80px; top: 820px; width: 900px; height: 140px; border-radius: 12px;
       background: linear-gradient(90deg, #1a4fa0, #27a0d8); animation: slide 2s linear both; }
#title { position: absolute; left: 120px; top: 850px; color: #fff; font-size: 64px; animation: fade 2s linear both; }
#line { position: absolute; left: 80px; top: 970px; height: 6px; width: 900px; background: #fff;
        transform-origin: left; animation: grow 2s linear both; }
@keyframes slide { from { transform: translateX(-1000px); } to { transform: translateX(0); } }
@keyframes fade { from { opacity: 0; } to { opacity: 1; } }
@keyframes grow { from { transform: scaleX(0); } to { transform: scaleX(1); } }
</style></head><body><div id="bar"></div><div id="title">Evening News</div><div id="line"></div></body></html>)";

fs::path fixture_path() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / ("tavik-page-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "lower_third.html") << kFixture;
        return dir / "lower_third.html";
    }();
    return path;
}

html_engine::Composition open_fixture(Size size) {
    auto opened = html_engine::Composition::open(html_engine::file_url(fixture_path()), size.width, size.height);
    if (!opened) {
        std::fprintf(stderr, "cannot open the fixture: %s\n", opened.error().to_string().c_str());
        std::abort();
    }
    return std::move(*opened);
}

template <class F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

// A composition whose every paint takes 20 ms, shorter than a playback
// frame: where the ahead work must hide the paints entirely.
class SteadyComposition final : public html_engine_host::PageComposition {
public:
    std::expected<html_engine::Frame, html_engine::EngineError> frame_at_with(std::string_view, double time,
                                                                             html_engine_host::Duration) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return html_engine::Frame{std::vector<std::uint8_t>(std::size_t(kFull.width) * kFull.height * 4), time,
                                  kFull.width, kFull.height};
    }
    std::expected<std::string, html_engine::EngineError> evaluate(std::string_view,
                                                                 html_engine_host::Duration) override {
        return "true";
    }
    std::expected<std::string, html_engine::EngineError> audit_at(double, html_engine_host::Duration) override {
        return "[]";
    }
    double set_scale(double scale) override { return std::exchange(scale_, scale); }
    double scale() const override { return scale_; }
    bool is_hung() const override { return false; }
    bool is_closed() const override { return false; }
    std::optional<std::string> failure() const override { return std::nullopt; }
    std::uintptr_t identity() const override { return 1; }

private:
    double scale_ = 1;
};

std::unique_ptr<html_engine_host::PageComposition> composition_of(Size size) {
    if (size.width == 0) return std::make_unique<SteadyComposition>();
    return html_engine_host::adapt(open_fixture(size), [size](double scale) {
        return html_engine::Composition::open_scaled(html_engine::file_url(fixture_path()), size.width, size.height,
                                                     {}, scale);
    });
}

// Every this many frames of playback, the page's frame is checked against
// a direct render.
constexpr int kSampleEvery = 6;

// Why the page's answers are not the direct renders' frames; none when they are.
std::optional<std::string> differs_from_direct(Size size, const std::vector<html_page_ahead::FramePtr>& sampled) {
    std::unique_ptr<html_engine_host::PageComposition> composition = composition_of(size);
    for (std::size_t k = 0; k < sampled.size(); ++k) {
        const double time = double(k) * kSampleEvery * kStep;
        auto direct = composition->frame_at_with("window.__tavikState=null;", time, std::chrono::seconds(2));
        if (!direct) return "the direct render failed at " + std::to_string(time);
        if (sampled[k]->pixels != direct->pixels || sampled[k]->width != direct->width) {
            return "the page's frame at " + std::to_string(time) + " is not the direct render's";
        }
    }
    return std::nullopt;
}

void page_playback(benchmark::State& state, Size size) {
    std::vector<html_page_ahead::FramePtr> sampled;
    for (auto _ : state) {
        std::optional<std::string> failure;
        const double waited = off_main([size, &sampled, &failure] {
            auto page =
                html_engine_host::Page::make(composition_of(size), kFull.width, kFull.height);
            // Playback starts when the first frames are ready, as the preview does.
            html_engine_host::prepare_start(*page, {.start = 0, .step = kStep,
                                                    .deadline = Clock::now() + std::chrono::seconds(5)});
            sampled.clear();
            double seconds = 0;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kFrames; ++i) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(i * kStep)));
                const Clock::time_point asked = Clock::now();
                html_page_ahead::FramePtr frame = html_engine_host::frame(*page, nullptr, i * kStep);
                seconds += std::chrono::duration<double>(Clock::now() - asked).count();
                if (!frame || std::abs(frame->time - i * kStep) > 1e-6 || frame->pixels.empty()) {
                    failure = "the page did not answer the frame at " + std::to_string(i * kStep);
                    break;
                }
                if (i % kSampleEvery == 0) sampled.push_back(std::move(frame));
            }
            return seconds;
        });
        if (failure) {
            state.SkipWithError(failure->c_str());
            return;
        }
        state.SetIterationTime(waited);
    }
    const auto differs = off_main([size, &sampled] { return differs_from_direct(size, sampled); });
    if (differs) state.SkipWithError(differs->c_str());
}

void direct_frames(benchmark::State& state, Size size) {
    for (auto _ : state) {
        const double waited = off_main([size] {
            std::unique_ptr<html_engine_host::PageComposition> composition = composition_of(size);
            double seconds = 0;
            for (int i = 0; i < kFrames; ++i) {
                const Clock::time_point asked = Clock::now();
                benchmark::DoNotOptimize(composition->frame_at_with("", i * kStep, std::chrono::seconds(2)));
                seconds += std::chrono::duration<double>(Clock::now() - asked).count();
            }
            return seconds;
        });
        state.SetIterationTime(waited);
    }
}

void BM_page_playback(benchmark::State& state) { page_playback(state, kFull); }
void BM_direct_frames(benchmark::State& state) { direct_frames(state, kFull); }
void BM_page_playback_small(benchmark::State& state) { page_playback(state, kSmall); }
void BM_direct_frames_small(benchmark::State& state) { direct_frames(state, kSmall); }
void BM_page_playback_steady(benchmark::State& state) { page_playback(state, kSteady); }
void BM_direct_frames_steady(benchmark::State& state) { direct_frames(state, kSteady); }
BENCHMARK(BM_page_playback)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_direct_frames)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_page_playback_small)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_direct_frames_small)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_page_playback_steady)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_direct_frames_steady)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const fs::path launch = fixture_path().parent_path() / "launch";
    if (auto started = html_engine::initialize({.root_cache_path = launch}); !started) {
        std::fprintf(stderr, "the engine did not start: %s\n", started.error().to_string().c_str());
        return 1;
    }
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_page_playback", "BM_direct_frames", "page waits along playback / direct frames (1920x1080)", 0.5},
         {"BM_page_playback_small", "BM_direct_frames_small", "page waits along playback / direct frames (480x270)",
          0.5},
         {"BM_page_playback_steady", "BM_direct_frames_steady",
          "page waits along playback / direct frames (20 ms paints)", 0.5}},
        3);
    html_engine::shutdown();
    std::error_code ec;
    fs::remove_all(fixture_path().parent_path(), ec);
    return status;
}
