// The layout check of a 10 s graphic (40 page audits, the lurch and still
// evaluations, the persistence, counter and still rules) against 40 bare
// audits of the same page by the engine, in the same run: the ratio is what
// the check adds to the page's own audit work. Both must give the same
// audits: the check's persistent and reset issues are compared with those of
// the bare audits before anything is timed, and every timed check must give
// the list of the first one.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"

#include "agent/tools/graphic_counts.hpp"
#include "agent/tools/tools_graphics_layout.hpp"
#include "app/html_engine_host.hpp"
#include "html_engine/sandbox.hpp"
#include "platform/app_handle.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace layout = tavik::commands::agent_tools::tools_graphics_layout;
namespace counts = tavik::commands::agent_tools::graphic_counts;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr double kDuration = 10;

// A full-frame 10 s graphic: two headlines printed over each other the
// whole time, a counter that shows its end first, and lines landing one
// after another with a long hold at the end.
const char* const kPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html,body{margin:0;background:transparent}
#root{position:relative;width:1280px;height:720px;overflow:hidden;background:#1d2b53;font-family:sans-serif}
.line{position:absolute;font-weight:bold;font-size:96px;color:#fff1e8}
.item{position:absolute;left:80px;font-size:48px;color:#ffec27;opacity:0;animation:land 0.4s ease-out both}
#count{position:absolute;left:900px;top:80px;font-weight:bold;font-size:120px;color:#ffffff}
@keyframes land{from{opacity:0;transform:translateY(40px)}to{opacity:1;transform:none}}
</style></head><body>
<div id="root" data-composition-id="bench" data-width="1280" data-height="720" data-duration="10" data-fps="30">
<div class="line" style="left:80px;top:120px">Sales up</div>
<div class="line" style="left:130px;top:160px">Profit down</div>
<div id="count">100</div>
<div class="item" style="top:420px;animation-delay:0.5s">First quarter</div>
<div class="item" style="top:500px;animation-delay:1.4s">Second quarter</div>
<div class="item" style="top:580px;animation-delay:2.3s">Third quarter</div>
</div>
<script>
window.__tavikTime = (ms) => {
  const t = ms / 1000;
  const shown = t < 1 ? 100 : t < 3 ? Math.round((t - 1) * 50) : 100;
  document.getElementById('count').textContent = String(shown);
};
</script></body></html>)";

class QuietApp : public tavik::platform::AppHandle {
public:
    bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
    void emit_all(std::string_view, const Json&) override {}
    void run_on_main(std::function<void()> work) override { work(); }
};

fs::path g_page;
std::optional<std::vector<Json>> g_expected;

template <typename F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

// The same page opened by the engine as the host opens it, painted once.
std::optional<tavik::html_engine::Composition> bare_page(std::string& why) {
    auto prepared = tavik::html_engine_sandbox::open_page(g_page);
    if (!prepared) {
        why = prepared.error().to_string();
        return std::nullopt;
    }
    auto composition = tavik::html_engine::Composition::open_with(prepared->url, 1280, 720, prepared->filter);
    if (!composition) {
        why = composition.error().to_string();
        return std::nullopt;
    }
    (void)composition->frame_at_with("", 0.0, 10s);
    return std::move(*composition);
}

// The persistent and reset issues of the bare audits at the check's times.
std::optional<std::vector<Json>> bare_findings(tavik::html_engine::Composition& page) {
    std::vector<counts::LayoutSample> samples;
    for (const double t : layout::sample_times(kDuration)) {
        auto text = page.audit_at(t, 5s);
        if (!text) return std::nullopt;
        Json value = Json::parse(*text, nullptr, false);
        if (!value.is_array()) return std::nullopt;
        samples.push_back({t, std::vector<Json>(value.begin(), value.end())});
    }
    const auto readings = counts::split(samples);
    std::vector<layout::AuditSample> audits;
    for (auto& sample : samples) audits.push_back({sample.time_secs, std::move(sample.items)});
    std::vector<Json> found = layout::persistent_issues(audits);
    std::vector<std::pair<double, double>> values;
    for (const auto& reading : readings) values.emplace_back(reading.time_secs, reading.value);
    if (auto reset = counts::resets(values)) found.push_back(std::move(*reset));
    return found;
}

void BM_LayoutIssues(benchmark::State& state) {
    off_main([&] {
        if (!g_expected) {
            state.SkipWithError("the check did not agree with the bare audits");
            return;
        }
        for (auto _ : state) {
            auto issues = layout::layout_issues(g_page, kDuration);
            if (!issues || *issues != *g_expected) {
                state.SkipWithError("the check gave another list than its first run");
                break;
            }
            benchmark::DoNotOptimize(issues->data());
        }
    });
}
BENCHMARK(BM_LayoutIssues)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BareAudits(benchmark::State& state) {
    off_main([&] {
        std::string why;
        auto page = bare_page(why);
        if (!page) {
            state.SkipWithError(why.c_str());
            return;
        }
        const std::vector<double> times = layout::sample_times(kDuration);
        for (auto _ : state) {
            for (const double t : times) {
                auto text = page->audit_at(t, 5s);
                if (!text || text->empty() || text->front() != '[') {
                    state.SkipWithError("a bare audit failed");
                    return;
                }
                benchmark::DoNotOptimize(text->data());
            }
        }
    });
}
BENCHMARK(BM_BareAudits)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The check's first run, kept only when its persistent and reset issues
// are the bare audits' and it found what the page holds.
std::optional<std::vector<Json>> checked_first_run() {
    return off_main([]() -> std::optional<std::vector<Json>> {
        auto issues = layout::layout_issues(g_page, kDuration);
        if (!issues) {
            std::fprintf(stderr, "the layout check failed\n");
            return std::nullopt;
        }
        std::string why;
        auto page = bare_page(why);
        if (!page) {
            std::fprintf(stderr, "the bare page did not open: %s\n", why.c_str());
            return std::nullopt;
        }
        const auto bare = bare_findings(*page);
        if (!bare || bare->empty() || bare->size() > issues->size() ||
            !std::equal(bare->begin(), bare->end(), issues->begin())) {
            std::fprintf(stderr, "the check's audits differ from the bare ones:\n  check %s\n  bare  %s\n",
                         Json(*issues).dump().c_str(), bare ? Json(*bare).dump().c_str() : "(failed)");
            return std::nullopt;
        }
        std::printf("layout issues of the bench graphic: %s\n", Json(*issues).dump().c_str());
        return issues;
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (fs::temp_directory_path() / "tavik-layout-issues-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root(pattern);
    // The engine's profile and the prepared pages stay in the run's folder.
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    fs::create_directories(root / "Graphics");
    g_page = root / "Graphics" / "bench.html";
    std::ofstream(g_page) << kPage;

    QuietApp app;
    tavik::html_engine_host::install(
        app, {.data_base = [root] { return tavik::Result<fs::path>(root / "data"); }});
    if (!tavik::html_engine::is_initialized()) {
        std::fprintf(stderr, "the HTML engine did not start\n");
        return 1;
    }
    g_expected = checked_first_run();
    const int status = tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_LayoutIssues", "BM_BareAudits", "layout_issues / 40 bare audits of the same page", 1.3}});
    tavik::html_engine_host::shutdown(app);
    fs::remove_all(root);
    return g_expected ? status : 1;
}
