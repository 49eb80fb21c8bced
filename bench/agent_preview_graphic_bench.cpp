// The graphic preview tool with a video reference (three moments beside the
// reference, the opening check, the page checks and the motion scan, the
// match against the reference's scan) against its bare pictures in the same
// run: three plain frames of the graphic from the engine and three decodes
// of the reference's frames at the same seconds; and, second, against those
// pictures plus the two checks every preview runs (the motion scan of 30
// frames a second and the page audits), which is what the tool itself adds.
// Before anything is timed, both sides must give pictures of the same size:
// each of the tool's sheets holds the graphic's frame and the reference's
// picture at their own size.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "mlt_bench_support.hpp"

#include "agent/tools/reference_motion.hpp"
#include "agent/tools/tools_graphics_layout.hpp"
#include "agent/tools/tools_graphics_motion.hpp"
#include "agent/tools/tools_graphics_preview_tool.hpp"
#include "ai_studio/studio_image.hpp"
#include "app/app_render_sessions.hpp"
#include "app/html_engine_host.hpp"
#include "html_composition/frames.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "server/kept_previews.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "tavik-html-engine/engine.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace {

namespace fs = std::filesystem;
namespace preview = tavik::commands::agent_tools::tools_graphics_preview;
using Json = nlohmann::json;

constexpr double kDuration = 2;
constexpr double kStart = 0.5;
const std::vector<double> kTimes{0.3, 1.0, 1.7};

// A 2 s lower third: a bar slides in, a headline lands on it and holds.
const char* const kPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html,body{margin:0;background:transparent}
#root{position:relative;width:1280px;height:720px;overflow:hidden;font-family:sans-serif}
#bar{position:absolute;left:-700px;top:520px;width:640px;height:110px;background:#1d2b53;
animation:in 0.6s ease-out forwards}
#line{position:absolute;left:90px;top:540px;font-weight:bold;font-size:60px;color:#fff1e8;opacity:0;
animation:land 0.5s ease-out 0.5s forwards}
@keyframes in{to{left:60px}}@keyframes land{to{opacity:1}}
</style></head><body>
<div id="root" data-composition-id="bench" data-width="1280" data-height="720" data-duration="2" data-fps="30">
<div id="bar"></div><div id="line">Quarterly results</div></div></body></html>)";

class QuietApp : public tavik::platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
    void emit_all(std::string_view, const Json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

struct Bench {
    fs::path page;
    std::string reference_path;
    std::string media_id;
    QuietApp app;
    std::shared_ptr<tavik::state::app::AppState> state;
    tavik::mlt_engine::MltDiagnostics diagnostics;
    tavik::app_render_sessions::RenderSessions sessions;
    bool agreed = false;
};
Bench* g_bench = nullptr;

template <typename F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

using Size = std::pair<std::uint32_t, std::uint32_t>;

std::optional<Size> picture_size(const std::vector<std::uint8_t>& bytes) {
    auto size = tavik::commands::ai_studio::read_image_size(bytes);
    if (!size) return std::nullopt;
    return Size{size->width, size->height};
}

// One preview: its sheets' sizes, none when the tool failed.
std::optional<std::vector<Size>> run_preview() {
    preview::PreviewGraphicArgs args{g_bench->media_id, kTimes, std::string("ref.mp4"), kStart};
    auto previewing = preview::preview_graphic(&g_bench->app, g_bench->state, std::move(args));
    auto text = tavik::runtime::block_on(std::move(previewing));
    if (!text) {
        std::fprintf(stderr, "preview_graphic: %s\n", text.error().to_string().c_str());
        return std::nullopt;
    }
    const Json result = Json::parse(*text);
    std::vector<Size> sizes;
    for (const Json& frame : result.at("frames")) {
        auto bytes = tavik::server::kept_previews::take_preview_png(frame.at("local_image_id").get<std::string>());
        if (!bytes) return std::nullopt;
        auto size = picture_size(*bytes);
        if (!size) return std::nullopt;
        sizes.push_back(*size);
    }
    if (sizes.size() != kTimes.size()) return std::nullopt;
    return sizes;
}

// The bare pictures: (graphic frame size, reference picture size) per moment.
std::optional<std::vector<std::pair<Size, Size>>> run_bare() {
    std::vector<std::pair<Size, Size>> sizes;
    for (const double t : kTimes) {
        auto frame = tavik::html_composition_frames::required_frame(t, [&] {
            return tavik::html_composition_frames::render_placed_result(g_bench->page, std::nullopt, t);
        });
        if (!frame) return std::nullopt;
        auto picturing = preview::reference_still(g_bench->reference_path, kStart + t, &g_bench->app, g_bench->state);
        auto picture = tavik::runtime::block_on(std::move(picturing));
        if (!picture) return std::nullopt;
        sizes.emplace_back(Size{frame->width, frame->height}, Size{picture->width, picture->height});
    }
    return sizes;
}

void BM_PreviewGraphic(benchmark::State& state) {
    off_main([&] {
        if (!g_bench->agreed) {
            state.SkipWithError("the preview and the bare pictures did not agree");
            return;
        }
        for (auto _ : state) {
            auto sizes = run_preview();
            if (!sizes) {
                state.SkipWithError("the preview failed");
                return;
            }
            benchmark::DoNotOptimize(sizes->data());
        }
    });
}
BENCHMARK(BM_PreviewGraphic)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BareFramesAndReferenceDecodes(benchmark::State& state) {
    off_main([&] {
        if (!g_bench->agreed) {
            state.SkipWithError("the preview and the bare pictures did not agree");
            return;
        }
        for (auto _ : state) {
            auto sizes = run_bare();
            if (!sizes) {
                state.SkipWithError("a bare frame or reference decode failed");
                return;
            }
            benchmark::DoNotOptimize(sizes->data());
        }
    });
}
BENCHMARK(BM_BareFramesAndReferenceDecodes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The bare pictures and the two checks the tool must run whatever it shows:
// the motion scan (30 frames a second of the graphic) and the page audits.
void BM_BareWithScanAndAudits(benchmark::State& state) {
    off_main([&] {
        if (!g_bench->agreed) {
            state.SkipWithError("the preview and the bare pictures did not agree");
            return;
        }
        const preview::RenderAt render = [](double t) {
            return tavik::html_composition_frames::render_placed_result(g_bench->page, std::nullopt, t);
        };
        for (auto _ : state) {
            auto sizes = run_bare();
            auto scores = tavik::commands::agent_tools::tools_graphics_motion::graphic_scores(render, 3, kDuration);
            auto issues = tavik::commands::agent_tools::tools_graphics_layout::layout_issues(g_bench->page, kDuration);
            if (!sizes || !scores || !issues) {
                state.SkipWithError("a bare picture, the scan or the audits failed");
                return;
            }
            benchmark::DoNotOptimize(sizes->data());
        }
    });
}
BENCHMARK(BM_BareWithScanAndAudits)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Both sides once: every sheet is two 1280 × 720 halves and a gap (with or
// without its close-up row), and the bare pictures are 1280 × 720.
bool agree() {
    return off_main([] {
        auto bare = run_bare();
        auto sheets = run_preview();
        if (!bare || !sheets) {
            std::fprintf(stderr, "a side failed: bare %s, preview %s\n", bare ? "ok" : "failed",
                         sheets ? "ok" : "failed");
            return false;
        }
        for (std::size_t i = 0; i < kTimes.size(); ++i) {
            const auto [graphic, reference] = (*bare)[i];
            const Size sheet = (*sheets)[i];
            const bool halves = graphic == Size{preview::kHalfWidth, preview::kHalfHeight} && reference == graphic;
            const bool sheet_ok = sheet.first == preview::kSheetWidth &&
                                  (sheet.second == preview::kHalfHeight || sheet.second == preview::kCloseUpHeight);
            if (!halves || !sheet_ok) {
                std::fprintf(stderr, "moment %zu: graphic %ux%u, reference %ux%u, sheet %ux%u\n", i, graphic.first,
                             graphic.second, reference.first, reference.second, sheet.first, sheet.second);
                return false;
            }
        }
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (fs::temp_directory_path() / "tavik-preview-graphic-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root(pattern);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    fs::create_directories(root / "Graphics");

    g_bench = new Bench();  // outlives the engine's shutdown at exit
    Bench& b = *g_bench;
    b.page = root / "Graphics" / "bench.html";
    std::ofstream(b.page) << kPage;
    const fs::path reference = root / "ref.mp4";
    if (!tavik::test::make_media_with_ffmpeg(
            reference, "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=4 -pix_fmt yuv420p -c:v libx264")) {
        std::fprintf(stderr, "ffmpeg did not make the reference\n");
        return 1;
    }
    auto reference_item = tavik::test::probe_media_item(reference);
    if (!reference_item) return 1;
    reference_item->id = tavik::utils::Uuid::v4();
    b.reference_path = reference_item->file_path;
    tavik::types::MediaItem graphic;
    graphic.id = tavik::utils::Uuid::v4();
    graphic.file_path = b.page.string();
    graphic.file_name = "bench.html";
    graphic.media_info.codec_video = "html-composition";
    graphic.media_info.duration = kDuration;
    graphic.media_info.fps = 30;
    graphic.media_info.width = 1280;
    graphic.media_info.height = 720;
    b.media_id = graphic.id.to_string();
    tavik::types::ProjectState project;
    project.media_items = {graphic, *reference_item};
    b.state = tavik::state::app::AppState::create(std::move(project), 10);
    tavik::state::manage_project_sessions(b.app.managed(), std::make_shared<tavik::state::ProjectSessions>(b.state));
    b.sessions = tavik::app_render_sessions::start_render_sessions(tavik_bench::mlt_runtime(), b.diagnostics,
                                                                   tavik::app_render_sessions::render_workers());
    tavik::app_render_sessions::manage_render_sessions(b.app.managed(), b.sessions);
    b.app.managed().manage(std::make_shared<tavik::mlt::MltRuntime>(tavik_bench::mlt_runtime()));
    // Held as being watched: the tool starts no background watch of the
    // reference's motion (a model's work, not the preview's).
    tavik::commands::agent_tools::reference_motion::claim(b.reference_path, 4);

    tavik::html_engine_host::install(
        b.app, {.data_base = [root] { return tavik::Result<fs::path>(root / "data"); }});
    if (!tavik::html_engine::is_initialized()) {
        std::fprintf(stderr, "the HTML engine did not start\n");
        return 1;
    }
    // The first preview also scans the reference once; the timed ones find
    // the scan kept, as a model's second preview does.
    b.agreed = agree();
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_PreviewGraphic", "BM_BareFramesAndReferenceDecodes",
          "preview_graphic with a reference / 3 required_frame + 3 reference decodes", 1.5},
         {"BM_PreviewGraphic", "BM_BareWithScanAndAudits",
          "preview_graphic with a reference / the same + its motion scan and page audits"}});
    tavik::html_engine_host::shutdown(b.app);
    fs::remove_all(root);
    return b.agreed ? status : 1;
}
