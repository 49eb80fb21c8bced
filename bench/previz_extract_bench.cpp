// A previz shot through the extraction renderer: a 5 s range of a fixture
// scene (30 set pieces, 4 walking actors, 3 lights) exported as video,
// against a plain HTML composition of the same size and length through the
// same render and export path; the ratio is the cost of the 3-D draw and
// of the film pass. And one seek of that scene's page against one of a page
// whose scene is empty. Pages are drawn by the real offscreen engine
// (headless Chromium); every export must be a file of the page's length
// and every frame the page's whole picture, or the run fails.
//
// A page's folder is its resources: the bake walks it and gives up when a
// file in it changes while the frames are drawn. The pages therefore have a
// folder of their own, apart from the engine's profile (written while it
// draws) and from the exported files. Each export bakes into a private
// cache emptied between runs, so every repetition draws the page again
// instead of reusing the first bake.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "commands/previz_extract/render.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/probe.hpp"
#include "html_engine/host.hpp"
#include "mlt_engine/compiler/html_graphics_cache.hpp"
#include "mlt_bench_support.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/shot_page.hpp"
#include "ratio_report.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace frames = tavik::html_composition_frames;
namespace extract = tavik::commands::previz_extract;
namespace gfx = tavik::mlt_engine::compiler::html_graphics;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr double kSeconds = 5.0;
constexpr double kFps = 24.0;

const fs::path& work_dir() { return tavik_bench::mlt_work_dir(); }

fs::path made_folder(const fs::path& name) {
    const fs::path folder = work_dir() / name;
    fs::create_directories(folder);
    return folder;
}
// Only the pages: nothing in it changes while a page is baked.
const fs::path& pages_dir() {
    static const fs::path folder = made_folder("pages");
    return folder;
}
const fs::path& exports_dir() {
    static const fs::path folder = made_folder("exports");
    return folder;
}
fs::path bake_root() { return work_dir() / "bake-cache"; }

// The bakes' cache, private to the run: no leases or sweep to share with
// anyone.
void install_private_bake_cache() {
    gfx::BakeCache cache;
    cache.refresh_location = [] {};
    cache.active_root = [] { return bake_root(); };
    cache.write_failed = [](const fs::path&) {};
    cache.lease_run = [](const fs::path&) -> tavik::Result<std::shared_ptr<void>> { return std::make_shared<int>(0); };
    cache.discard_unfinished_run = [](const fs::path&) { return false; };
    cache.retain_for_build = [](const fs::path&) -> tavik::Result<void> { return {}; };
    cache.maintain = []() -> tavik::Result<void> { return {}; };
    gfx::set_bake_cache(cache);
}

template <typename F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

// Draws documents with the engine: one page per document, opened at the
// composition's own size on first use.
class EnginePainter : public frames::FrameRenderer {
public:
    frames::FrameResult render(const fs::path& document, const std::optional<std::string>&, double seconds) override {
        std::lock_guard lock(mutex_);
        auto found = pages_.find(document);
        if (found == pages_.end()) {
            const auto info = tavik::html_composition::probe(document);
            if (!info) return std::unexpected(frames::FrameRenderError::failed("not a composition"));
            auto opened = tavik::html_engine::Composition::open(tavik::html_engine::file_url(document), info->width,
                                                                info->height);
            if (!opened) return std::unexpected(frames::FrameRenderError::failed(opened.error().to_string()));
            found = pages_.emplace(document, std::move(*opened)).first;
        }
        auto frame = found->second.frame_at(seconds, 20s);
        if (!frame) return std::unexpected(frames::FrameRenderError::failed(frame.error().to_string()));
        return frames::HtmlFrame{std::move(frame->pixels), frame->width, frame->height};
    }
    void invalidate(const fs::path& document) override {
        std::lock_guard lock(mutex_);
        pages_.erase(document);
    }

private:
    std::mutex mutex_;
    std::map<fs::path, tavik::html_engine::Composition> pages_;
};

Json mark(double t, double x, double z, double facing, const char* gait) {
    return {{"t", t}, {"position", {x, z}}, {"facing", facing}, {"gait", gait}};
}

// The fixture scene, or the same camera over an empty set.
std::string scene_text(bool furnished) {
    Json scene = {{"version", 1}, {"id", furnished ? "b0b0b0b0b0b0" : "e0e0e0e0e0e0"}, {"name", "Bench"},
                  {"fps", kFps},  {"set", Json::array()},  {"actors", Json::array()}};
    if (furnished) {
        for (int i = 0; i < 30; ++i) {
            scene["set"].push_back({{"id", "p" + std::to_string(i)},
                                    {"name", "Crate " + std::to_string(i)},
                                    {"position", {(i % 6) * 1.5 - 4.0, 0, (i / 6) * 1.5 - 3.0}},
                                    {"size", {0.6, 0.5 + (i % 4) * 0.2, 0.6}},
                                    {"rotationY", i * 12.0},
                                    {"color", "#a08060"}});
        }
        for (int a = 0; a < 4; ++a) {
            const double x = a * 1.2 - 2.0;
            scene["actors"].push_back({{"id", "a" + std::to_string(a)},
                                       {"name", "Actor " + std::to_string(a)},
                                       {"height", 1.7},
                                       {"marks", {mark(0, x, 4, 180, "walk"), mark(kSeconds, x, 1, 180, "stand")}}});
        }
        scene["lights"] = {
            {{"id", "sun"}, {"name", "Sun"}, {"kind", "directional"}, {"position", {0, 10, 5}}, {"target", {0, 0, 0}},
             {"color", "#fff4e0"}, {"intensity", 3}},
            {{"id", "fill"}, {"name", "Fill"}, {"kind", "point"}, {"position", {-3, 3, 3}}, {"target", {0, 0, 0}},
             {"color", "#d0e0ff"}, {"intensity", 200}},
            {{"id", "spot"}, {"name", "Spot"}, {"kind", "spot"}, {"position", {3, 4, 3}}, {"target", {0, 0, 0}},
             {"color", "#ffffff"}, {"intensity", 400}, {"angle", 30}}};
    }
    Json camera_mark = {{"t", 0}, {"position", {0, 1.6, 8}}, {"target", {0, 1, 0}}, {"focal", 35}};
    Json camera = {{"id", "cam"}, {"code", "B1"}, {"in", 0}, {"out", kSeconds}};
    camera["marks"] = Json::array({camera_mark});
    scene["cameras"] = Json::array({camera});
    return scene.dump();
}

fs::path write_page(const std::string& name, const std::string& text) {
    const fs::path path = pages_dir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

fs::path shot_page(bool furnished) {
    const std::string text = scene_text(furnished);
    if (auto checked = tavik::previz_scene::parse_keeping(text); !checked) {
        std::fprintf(stderr, "the fixture scene is refused: %s\n", checked.error().to_string().c_str());
        std::abort();
    }
    auto page = tavik::previz_shot::shot_html_range(text, "cam", 0, kSeconds);
    if (!page) {
        std::fprintf(stderr, "the shot page is refused: %s\n", page.error().to_string().c_str());
        std::abort();
    }
    return write_page(furnished ? "scene.html" : "empty.html", *page);
}

// A plain composition of the shot page's size and length: boxes that move.
fs::path plain_page(std::uint32_t width, std::uint32_t height) {
    std::string text = "<!doctype html><html><head><style>html,body{margin:0;background:transparent}"
                       ".b{position:absolute;width:160px;height:160px;background:#a08060;animation:m 5s linear both}"
                       "@keyframes m{from{transform:translateX(0)}to{transform:translateX(1200px)}}"
                       "</style></head><body><div data-composition-id=\"plain\" data-width=\"" +
                       std::to_string(width) + "\" data-height=\"" + std::to_string(height) +
                       "\" data-duration=\"5\" data-fps=\"24\">";
    for (int i = 0; i < 30; ++i) {
        text += "<div class=\"b\" style=\"left:" + std::to_string((i % 6) * 200) + "px;top:" +
                std::to_string((i / 6) * 200) + "px\"></div>";
    }
    text += "</div></body></html>";
    return write_page("plain.html", text);
}

struct Pages {
    fs::path scene;
    fs::path empty;
    fs::path plain;
};

const Pages& pages() {
    static const Pages made = [] {
        Pages p;
        p.scene = shot_page(true);
        p.empty = shot_page(false);
        const auto info = tavik::html_composition::probe(p.scene);
        if (!info) std::abort();
        p.plain = plain_page(info->width, info->height);
        return p;
    }();
    return made;
}

std::string probed(const fs::path& file, const char* entries) {
    const std::string command = "ffprobe -v error " + std::string(entries) + " -of csv=p=0 '" + file.string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void extract_video(benchmark::State& state, const fs::path& page, const char* name) {
    off_main([&] {
        int run = 0;
        for (auto _ : state) {
            const fs::path destination = exports_dir() / (std::string(name) + std::to_string(run++) + ".mp4");
            auto rendered = extract::render(page, destination, extract::render_kind::Video{}, tavik_bench::mlt_runtime());
            if (!rendered) {
                state.SkipWithError(rendered.error().to_string().c_str());
                break;
            }
            const std::string duration = probed(destination, "-show_entries format=duration");
            if (duration.empty() || std::abs(std::stod(duration) - kSeconds) > 2.0 / kFps) {
                state.SkipWithError(("the video is not the page's length: " + duration).c_str());
                break;
            }
            state.PauseTiming();
            std::error_code ignored;
            fs::remove(destination, ignored);
            fs::remove_all(bake_root(), ignored);
            state.ResumeTiming();
        }
    });
}

void BM_ExtractSceneRange(benchmark::State& state) { extract_video(state, pages().scene, "scene"); }
void BM_ExtractPlainComposition(benchmark::State& state) { extract_video(state, pages().plain, "plain"); }
BENCHMARK(BM_ExtractSceneRange)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_ExtractPlainComposition)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void seek(benchmark::State& state, const fs::path& page) {
    off_main([&] {
        const auto info = tavik::html_composition::probe(page);
        auto composition = tavik::html_engine::Composition::open(tavik::html_engine::file_url(page), info->width,
                                                                 info->height);
        if (!composition) {
            state.SkipWithError(composition.error().to_string().c_str());
            return;
        }
        double t = 0;
        for (auto _ : state) {
            t = t + 1.0 / kFps >= kSeconds ? 0.0 : t + 1.0 / kFps;
            auto frame = composition->frame_at(t, 20s);
            if (!frame) {
                state.SkipWithError(frame.error().to_string().c_str());
                break;
            }
            if (frame->width != info->width || frame->height != info->height ||
                frame->pixels.size() != std::size_t(info->width) * info->height * 4) {
                state.SkipWithError("the frame is not the page's whole picture");
                break;
            }
            benchmark::DoNotOptimize(frame->pixels.data());
        }
    });
}

void BM_SeekScene(benchmark::State& state) { seek(state, pages().scene); }
void BM_SeekEmptyScene(benchmark::State& state) { seek(state, pages().empty); }
BENCHMARK(BM_SeekScene)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SeekEmptyScene)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    auto started = tavik::html_engine::initialize({.root_cache_path = work_dir() / "browser"});
    if (!started) {
        std::fprintf(stderr, "the HTML engine did not start: %s\n", started.error().to_string().c_str());
        return 1;
    }
    frames::install_renderer(std::make_shared<EnginePainter>());
    install_private_bake_cache();
    const int code = tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_ExtractSceneRange", "BM_ExtractPlainComposition", "previz 5 s range / plain composition export"},
         {"BM_SeekScene", "BM_SeekEmptyScene", "previz scene seek / empty scene seek"}});
    gfx::set_bake_cache(std::nullopt);
    frames::install_renderer(nullptr);
    tavik::html_engine::shutdown();
    return code;
}
