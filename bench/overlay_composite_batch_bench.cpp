// 48 playback stills of one overlay over a video: the batch (one background
// graph, one page, one frame rendered per still) against 48 single
// composites of the same request, each deriving its job, going through the
// cache's render-once and drawing its still over a frame from a graph of its
// own. Both write the same PNGs into an emptied composites folder on every
// iteration; the HTML engine is an in-process painter, so the figures are
// the composite's own work.
//
// The MLT module repository comes from the build (TAVIK_MLT_REPOSITORY) or
// from MLT_REPOSITORY in the environment; ffmpeg makes the background.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "html_composition/frames.hpp"
#include "overlay/overlay_composite.hpp"
#include "overlay/overlay_composite_cache.hpp"
#include "ratio_report.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace oc = tavik::overlay_composite;
namespace cache = tavik::overlay_composite_cache;
namespace hf = tavik::html_composition_frames;

constexpr int kStills = 48;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("tavik-composite-batch-bench-" + tavik::utils::Uuid::v4().to_string());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

const tavik::mlt::MltRuntime* runtime() {
    static const std::optional<tavik::mlt::MltRuntime> started = []() -> std::optional<tavik::mlt::MltRuntime> {
#if defined(TAVIK_MLT_REPOSITORY) && defined(TAVIK_MLT_DATA)
        setenv("MLT_DATA", TAVIK_MLT_DATA, 0);
        setenv("MLT_REPOSITORY", TAVIK_MLT_REPOSITORY, 0);
#endif
        const char* repository = std::getenv("MLT_REPOSITORY");
        if (repository == nullptr) return std::nullopt;
        setenv("FREI0R_PATH", "/nonexistent", 0);
        setenv("TAVIK_COMPOSITE_GPU", "0", 0);
        auto made = tavik::mlt::MltRuntime::initialize({std::nullopt, fs::path(repository)});
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().message().c_str());
            return std::nullopt;
        }
        return std::move(*made);
    }();
    return started ? &*started : nullptr;
}

// A 4-second 720p video, made once.
const std::optional<fs::path>& background() {
    static const std::optional<fs::path> made = []() -> std::optional<fs::path> {
        const fs::path file = scratch_dir() / "background.mp4";
        const std::string command = "ffmpeg -y -v error -f lavfi -i testsrc2=size=1280x720:rate=25:duration=4 "
                                    "-pix_fmt yuv420p -c:v libx264 -g 25 '" +
                                    file.string() + "'";
        if (std::system(command.c_str()) != 0) return std::nullopt;
        return file;
    }();
    return made;
}

// The overlay painted as a band of opaque bubbles over transparency.
void install_painter() {
    static const bool installed = [] {
        const auto paint = [](std::uint32_t w, std::uint32_t h) {
            std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0);
            for (std::uint32_t y = h / 3; y < h / 2; ++y) {
                for (std::uint32_t x = w / 10; x < w * 9 / 10; ++x) {
                    std::uint8_t* p = pixels.data() + (std::size_t(y) * w + x) * 4;
                    p[0] = 200, p[1] = 120, p[2] = 40, p[3] = 255;
                }
            }
            return hf::FrameResult(hf::HtmlFrame{std::move(pixels), w, h});
        };
        hf::set_sized_renderer(std::make_shared<const hf::SizedRendererHook>(
            [paint](const fs::path&, const std::optional<std::string>&, double, std::uint32_t w, std::uint32_t h) {
                return paint(w, h);
            }));
        hf::set_renderer(std::make_shared<const hf::RendererHook>(
            [paint](const fs::path&, const std::optional<std::string>&, double) { return paint(1280, 720); }));
        return true;
    }();
    static_cast<void>(installed);
}

oc::OverlayCompositeRequest request() {
    tavik::overlay_layer::OverlayTextSpec spec;
    spec.fps = 30;
    for (int i = 0; i < 4; ++i) {
        tavik::overlay_layer::OverlayItem item;
        item.id = "m" + std::to_string(i);
        item.text = "message " + std::to_string(i);
        // Half a second apart, all within the 4 s background.
        item.appear_tc = std::string(i < 2 ? "00:00:00:" : "00:00:01:") + (i % 2 == 0 ? "00" : "15");
        spec.items.push_back(item);
    }
    oc::OverlayCompositeRequest out;
    out.spec = spec;
    out.background_path = background()->string();
    return out;
}

// Playback moments two frames of 30 apart, each on another frame of the
// 25 fps background.
std::vector<oc::OverlayStill> stills() {
    std::vector<oc::OverlayStill> out;
    for (int i = 0; i < kStills; ++i) {
        char tc[16];
        std::snprintf(tc, sizeof tc, "00:00:%02d:%02d", (i * 2) / 30, (i * 2) % 30);
        out.push_back({tc, 30});
    }
    return out;
}

fs::path emptied_folder() {
    const fs::path folder = scratch_dir() / "composites";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return folder;
}

bool ready(benchmark::State& state) {
    if (runtime() == nullptr) {
        state.SkipWithError("no MLT repository (TAVIK_MLT_REPOSITORY or MLT_REPOSITORY)");
        return false;
    }
    if (!background()) {
        state.SkipWithError("ffmpeg could not make the background");
        return false;
    }
    install_painter();
    return true;
}

void BM_CompositeBatchOf48(benchmark::State& state) {
    if (!ready(state)) return;
    const oc::OverlayCompositeRequest asked = request();
    const std::vector<oc::OverlayStill> moments = stills();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = emptied_folder();
        state.ResumeTiming();
        auto results = oc::batch(folder, asked, moments, runtime());
        if (!results || results->size() != moments.size()) {
            state.SkipWithError(results ? "short batch" : results.error().to_string().c_str());
            break;
        }
    }
}
BENCHMARK(BM_CompositeBatchOf48)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CompositeSinglesOf48(benchmark::State& state) {
    if (!ready(state)) return;
    const oc::OverlayCompositeRequest asked = request();
    const std::vector<oc::OverlayStill> moments = stills();
    const oc::HtmlRenderer renderer = oc::fitted_renderer(std::nullopt);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = emptied_folder();
        state.ResumeTiming();
        for (const oc::OverlayStill& moment : moments) {
            oc::OverlayCompositeRequest one = asked;
            one.still = moment;
            auto job = oc::job(one);
            if (!job) {
                state.SkipWithError(job.error().to_string().c_str());
                return;
            }
            const fs::path page = folder / ("." + job->key + ".overlay.html");
            auto done = tavik::runtime::block_on(cache::render_once(
                folder, job->key, job->extension,
                [&](fs::path partial) -> tavik::runtime::Task<tavik::Result<cache::Rendered>> {
                    co_return oc::render_job(*job, one, runtime(), renderer, page, partial);
                }));
            if (!done) {
                state.SkipWithError(done.error().to_string().c_str());
                return;
            }
        }
    }
}
BENCHMARK(BM_CompositeSinglesOf48)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    const int status = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_CompositeBatchOf48", "BM_CompositeSinglesOf48", "48-still batch / 48 single composites", 0.5}});
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return status;
}
