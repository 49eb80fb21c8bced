// The engine's life: diagnostics phases of a real request, traces, and
// requests across a shut-down and a new start.
#include "tavik-html-engine/engine.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "engine_environment.hpp"
#include "tavik-html-engine/composition.hpp"
#include "tavik-html-engine/diagnostics.hpp"
#include "tavik-html-engine/launch.hpp"

namespace tavik::html_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::off_main;
using testing::url_of;

TEST(EngineSwitches, TheBrowserGetsTheEngineSwitches) {
    struct Case {
        bool cpu_raster;
        bool no_sandbox;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        const auto args = browser_arguments(
            {.program = "/usr/bin/browser", .user_data_dir = "/p/launch-1", .cpu_raster = c.cpu_raster, .no_sandbox = c.no_sandbox});
        const std::set<std::string> set(args.begin(), args.end());
        EXPECT_EQ(args.front(), "/usr/bin/browser");
        for (const char* always : {"--headless", "--remote-debugging-pipe", "--user-data-dir=/p/launch-1", "--no-first-run",
                                   "--disable-extensions", "--disable-notifications",
                                   "--disallow-non-exact-resource-reuse", "--block-new-web-contents"}) {
            EXPECT_TRUE(set.contains(always)) << always;
        }
        EXPECT_EQ(set.contains("--disable-gpu-rasterization"), c.cpu_raster);
        EXPECT_EQ(set.contains("--no-sandbox"), c.no_sandbox);
        EXPECT_EQ(args.back(), "about:blank");
    }
}

struct Recorded {
    std::mutex mutex;
    std::vector<FramePhase> phases;
};

Recorded& recorded() {
    static Recorded r;
    return r;
}

// The recording sink, installed once per process by whichever test is first.
void install_recorder() {
    static const bool installed = set_frame_diagnostic_sink([](const FramePhase& phase) {
        std::lock_guard lock(recorded().mutex);
        recorded().phases.push_back(phase);
    });
    ASSERT_TRUE(installed);
}

TEST(EngineDiagnostics, ARequestReportsItsPhasesToTheOneSink) {
    install_recorder();
    // The first sink stays: this one is refused and never called.
    EXPECT_FALSE(set_frame_diagnostic_sink([](const FramePhase&) { std::abort(); }));

    const auto page = testing::write_page("diagnosed.html", "<!doctype html><body style='background:#123'>");
    std::uintptr_t identity = 0;
    std::uint32_t id = 0;
    off_main([&] {
        auto composition = Composition::open(url_of(page), 200, 50);
        ASSERT_TRUE(composition) << composition.error().to_string();
        identity = composition->identity();
        ASSERT_TRUE(composition->frame_at(0.5, 5s));
        EXPECT_EQ(composition->frame_at(0.5, 1ns).error(), EngineError::frame_timed_out());
    });
    std::lock_guard lock(recorded().mutex);
    std::map<std::string, std::vector<FramePhase>> by_name;
    for (const auto& phase : recorded().phases) {
        if (phase.page == identity) by_name[std::string(phase.phase)].push_back(phase);
        EXPECT_LE(phase.started, phase.ended) << phase.phase;
    }
    ASSERT_EQ(by_name["engine_request"].size(), 2u);
    EXPECT_EQ(by_name["engine_request"][0].outcome, "answered");
    EXPECT_EQ(by_name["engine_request"][1].outcome, "timed_out");
    id = by_name["engine_request"][0].request.value_or(0);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(by_name["engine_request"][0].time, 0.5);
    for (const char* phase : {"engine_serial_lock", "engine_request_state", "engine_post_ui", "engine_paint_wait",
                              "engine_ui_dispatch_lag", "engine_ui_execute", "engine_paint_callback",
                              "engine_paint_copy"}) {
        EXPECT_FALSE(by_name[phase].empty()) << phase;
    }
    // Exactly one paint was published and copied: the one for the answered request.
    const auto count = [&](const char* phase, std::string_view outcome) {
        return std::ranges::count_if(by_name[phase], [&](const FramePhase& p) { return p.outcome == outcome; });
    };
    EXPECT_EQ(count("engine_paint_callback", "published"), 1);
    EXPECT_EQ(count("engine_paint_copy", "copied"), 1);
    for (const auto& p : by_name["engine_paint_callback"]) {
        if (p.outcome == "published") {
            EXPECT_EQ(p.request, id);
        }
    }
    // The reader thread's dispatch of protocol messages is reported too.
    EXPECT_TRUE(std::ranges::any_of(recorded().phases,
                                    [](const FramePhase& p) { return p.phase == "engine_main_pump_work" && p.page == 0; }));
}

TEST(EngineDiagnostics, APageWaitingOnItsReadinessIsNotCapturedMeanwhile) {
    install_recorder();
    const auto page = testing::write_page("slow_ready.html", R"(<!doctype html><script>
window.__tavikReady = new Promise(resolve => setTimeout(resolve, 600));
</script><body style="background:#321">)");
    std::uintptr_t identity = 0;
    off_main([&] {
        auto composition = Composition::open(url_of(page), 200, 50);
        ASSERT_TRUE(composition) << composition.error().to_string();
        identity = composition->identity();
        auto frame = composition->frame_at(0.0, 5s);
        ASSERT_TRUE(frame) << frame.error().to_string();
    });
    std::lock_guard lock(recorded().mutex);
    const auto captures = std::ranges::count_if(recorded().phases, [&](const FramePhase& p) {
        return p.page == identity && p.phase == "engine_paint_callback";
    });
    // The one taken before the page said it waits, and the one after.
    EXPECT_GE(captures, 1);
    EXPECT_LE(captures, 3);
}

TEST(EngineTrace, ARecordedTraceIsWrittenToItsFile) {
    const fs::path path = testing::scratch() / "trace" / "engine.json";
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(record_trace("toplevel,blink", path.string(), 0.2));
    const auto page = testing::write_page("traced.html", "<!doctype html>");
    off_main([&] {
        auto composition = Composition::open(url_of(page), 200, 50);
        ASSERT_TRUE(composition);
        ASSERT_TRUE(composition->frame_at(0.0, 5s));
    });
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(path));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(text.starts_with(R"({"traceEvents":[)")) << text.substr(0, 80);
    EXPECT_GT(text.size(), 100u);
}

// Leaves the engine running, as the other tests of the program expect.
TEST(EngineLifecycle, RequestsAcrossAShutDownAndANewStart) {
    const auto page = testing::write_page("lifecycle.html", "<!doctype html>");
    off_main([&] {
        auto composition = Composition::open(url_of(page), 200, 50);
        ASSERT_TRUE(composition);
        EXPECT_TRUE(initialize({.root_cache_path = testing::scratch() / "launch"}));  // running: nothing to do

        shutdown();
        shutdown();  // once only
        EXPECT_FALSE(is_initialized());
        EXPECT_TRUE(composition->is_closed());
        EXPECT_EQ(composition->frame_at(0.0, 5s).error(), EngineError::closed());
        EXPECT_EQ(composition->evaluate("1", 5s).error(), EngineError::closed());
        EXPECT_EQ(Composition::open(url_of(page), 200, 50).error(), EngineError::not_initialized());
        EXPECT_FALSE(record_trace("toplevel", (testing::scratch() / "never.json").string(), 0.1));

        EXPECT_EQ(initialize({.browser_program = testing::scratch() / "no-such-browser",
                              .root_cache_path = testing::scratch() / "launch-missing"})
                      .error(),
                  EngineError::initialize_failed(-1));
        EXPECT_FALSE(is_initialized());

        auto restarted = initialize({.root_cache_path = testing::scratch() / "launch-2"});
        ASSERT_TRUE(restarted) << restarted.error().to_string();
        auto fresh = Composition::open(url_of(page), 200, 50);
        ASSERT_TRUE(fresh) << fresh.error().to_string();
        EXPECT_TRUE(fresh->frame_at(0.0, 5s));
    });
    EXPECT_FALSE(fs::exists(testing::scratch() / "never.json"));
    // The profile folder is private.
    EXPECT_EQ(fs::status(testing::scratch() / "launch-2").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace tavik::html_engine
