// A frame of a 1920 × 1080 composition (frame script, capture, PNG decode,
// strip check, crop) against a bare capture of the same page by the
// browser, and against the browser moving the page's animations to the
// frame's time before that capture (what any frame costs the browser), in
// the same run. The ratio to the latter is the engine's overhead;
// the runs alternate and the ratio is of their medians. A frame counts only
// when it is the whole picture at its time; a capture only when the browser
// answered one.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include <benchmark/benchmark.h>

#include "interleaved_ratios.hpp"

#include "tavik-html-engine/bench_hooks.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/diagnostics.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-html-engine/paint.hpp"
#include "tavik-html-engine/plain_png.hpp"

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

// With TAVIK_BENCH_PHASES set, the engine's frame phases are summed and
// printed after the run: where a frame's time goes, at the cost of a clock
// read per phase.
struct PhaseTotals {
    std::mutex mutex;
    std::map<std::string, std::pair<double, std::size_t>> by_name;  // total ms, count
};
PhaseTotals& phase_totals() {
    static PhaseTotals totals;
    return totals;
}
void collect_phases() {
    tavik::html_engine::set_frame_diagnostic_sink([](const tavik::html_engine::FramePhase& phase) {
        const double ms = std::chrono::duration<double, std::milli>(phase.ended - phase.started).count();
        std::lock_guard lock(phase_totals().mutex);
        auto& entry = phase_totals().by_name[std::string(phase.phase) + " " + std::string(phase.outcome)];
        entry.first += ms;
        entry.second += 1;
    });
}
void print_phases() {
    std::lock_guard lock(phase_totals().mutex);
    for (const auto& [name, entry] : phase_totals().by_name) {
        std::printf("  %-48s %8zu  %9.2f ms each\n", name.c_str(), entry.second, entry.first / double(entry.second));
    }
}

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
            if (frame->width != 1920 || frame->height != 1080 || frame->time != t ||
                frame->pixels.size() != std::size_t(1920) * 1080 * 4) {
                state.SkipWithError("the frame is not the whole picture at its time");
                break;
            }
            benchmark::DoNotOptimize(frame->pixels.data());
        }
    });
}
BENCHMARK(BM_FrameAt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The page opened and painted once at `time`; none, with the state told
// why, when it did not open or paint.
std::optional<Composition> painted_page(benchmark::State& state, double time) {
    auto composition = Composition::open("file://" + g_page.string(), 1920, 1080);
    if (!composition) {
        state.SkipWithError(composition.error().to_string().c_str());
        return std::nullopt;
    }
    if (!composition->frame_at(time, 5s)) {
        state.SkipWithError("the page did not paint");
        return std::nullopt;
    }
    return std::move(*composition);
}

void BM_BareCapture(benchmark::State& state) {
    off_main([&] {
        // The same picture as the frames draw, painted once.
        auto composition = painted_page(state, 1.0);
        if (!composition) return;
        for (auto _ : state) {
            auto captured = tavik::html_engine::bare_capture(*composition, 5s);
            if (!captured || *captured == 0) {
                state.SkipWithError(captured ? "the capture is empty" : captured.error().c_str());
                break;
            }
            benchmark::DoNotOptimize(*captured);
        }
    });
}
BENCHMARK(BM_BareCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The browser's own share of a frame: the animations moved to the frame's
// time and the page captured, the same times as BM_FrameAt asks for.
void BM_BareSeekCapture(benchmark::State& state) {
    off_main([&] {
        auto composition = painted_page(state, 0.0);
        if (!composition) return;
        double t = 0;
        for (auto _ : state) {
            t = t >= 2.0 ? 0.0 : t + 1.0 / 30;
            auto captured = tavik::html_engine::bare_seek_capture(*composition, t, 5s);
            if (!captured || *captured == 0) {
                state.SkipWithError(captured ? "the capture is empty" : captured.error().c_str());
                break;
            }
            benchmark::DoNotOptimize(*captured);
        }
    });
}
BENCHMARK(BM_BareSeekCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// One capture's text, taken from the painted page; empty when the page
// did not open, paint or answer.
std::string captured_text() {
    std::string text;
    off_main([&] {
        auto composition = Composition::open("file://" + g_page.string(), 1920, 1080);
        if (!composition || !composition->frame_at(1.0, 5s)) return;
        if (auto captured = tavik::html_engine::capture_text(*composition, 5s)) text = std::move(*captured);
    });
    return text;
}

// The browser's whole share of a frame: the engine's frame script run and
// the page captured, the same times as BM_FrameAt asks for, nothing decoded.
void BM_BareFrameScriptCapture(benchmark::State& state) {
    off_main([&] {
        auto composition = painted_page(state, 0.0);
        if (!composition) return;
        double t = 0;
        // Far from the ids the engine's own requests use.
        std::uint32_t id = 1u << 20;
        for (auto _ : state) {
            t = t >= 2.0 ? 0.0 : t + 1.0 / 30;
            auto captured = tavik::html_engine::bare_frame_script_capture(*composition, t, ++id, 5s);
            if (!captured || *captured == 0) {
                state.SkipWithError(captured ? "the capture is empty" : captured.error().c_str());
                break;
            }
            benchmark::DoNotOptimize(*captured);
        }
    });
}
BENCHMARK(BM_BareFrameScriptCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The engine's own work on one capture: the base64 text and the PNG
// decoded into premultiplied BGRA, as every frame does before its strip is
// read; against libpng decoding the same capture, whose pixels the
// engine's must equal (and the capture must be of the kind the engine
// decodes itself, or it would time libpng twice).
template <bool kLibpng>
void decode_capture(benchmark::State& state) {
    using tavik::html_engine::BgraPicture;
    const std::string text = captured_text();
    const auto png = tavik::html_engine::decode_capture_base64(text);
    if (text.empty() || !png) {
        state.SkipWithError("the page was not captured");
        return;
    }
    BgraPicture plain;
    const auto by_libpng = tavik::html_engine::decode_png_premultiplied_by_libpng(*png);
    if (!tavik::html_engine::decode_plain_png(*png, plain) || !by_libpng || by_libpng->pixels != plain.pixels ||
        by_libpng->width != plain.width || by_libpng->height != plain.height) {
        state.SkipWithError("the engine's decode is not libpng's");
        return;
    }
    for (auto _ : state) {
        auto bytes = tavik::html_engine::decode_capture_base64(text);
        auto picture = !bytes ? std::expected<BgraPicture, std::string>(std::unexpected("base64"))
                       : kLibpng ? tavik::html_engine::decode_png_premultiplied_by_libpng(*bytes)
                                 : tavik::html_engine::decode_png_premultiplied(*bytes);
        if (!picture || picture->width != 1920) {
            state.SkipWithError("the capture did not decode");
            break;
        }
        benchmark::DoNotOptimize(picture->pixels.data());
    }
}
void BM_DecodeCapture(benchmark::State& state) { decode_capture<false>(state); }
void BM_DecodeCaptureByLibpng(benchmark::State& state) { decode_capture<true>(state); }
BENCHMARK(BM_DecodeCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DecodeCaptureByLibpng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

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
    const bool phases = std::getenv("TAVIK_BENCH_PHASES") != nullptr;
    if (phases) collect_phases();
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_FrameAt", "BM_BareCapture", "frame_at / bare capture of the same page", 1.3},
         {"BM_FrameAt", "BM_BareSeekCapture", "frame_at / the page's animations moved, then captured", 1.3},
         {"BM_BareSeekCapture", "BM_BareCapture", "moved then captured / bare capture (the browser's repaint)"},
         {"BM_FrameAt", "BM_BareFrameScriptCapture", "frame_at / its frame script run, then captured (the engine's own)"},
         {"BM_BareFrameScriptCapture", "BM_BareSeekCapture", "frame script then captured / moved then captured"},
         {"BM_DecodeCapture", "BM_BareSeekCapture", "decoding one capture / moved then captured"},
         {"BM_DecodeCapture", "BM_DecodeCaptureByLibpng", "decoding one capture / libpng decoding it"}},
        5, [phases] {
            if (phases) print_phases();
        });
    tavik::html_engine::shutdown();
    fs::remove_all(root);
    return status;
}
