// `metal_scrub` end to end on the real MLT runtime and render sessions, with
// the application's own path services, on the tests' fake Program monitor:
// an uncached settled frame is rendered and painted, black past the end,
// and the compare view renders both halves through the frame capture's
// compare render, from the command and from the playback loop's side.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_render_sessions.hpp"
#include "commands/metal_preview/compare/scrub.hpp"
#include "commands/metal_preview/program/router.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/preview/fake_view_host.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::metal_preview::program::router {
namespace {

using nlohmann::json;

struct RealScrubWindow : preview::testing::RenderFixture {
    RealScrubWindow() : RenderFixture(64, 36) {
        const auto clip = scratch.path() / "clip.mp4";
        ready = test::make_media_with_ffmpeg(
            clip, "-f lavfi -i testsrc2=size=64x36:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p -g 5");
        if (!ready) return;
        auto media = test::probe_media_item(clip);
        ready = media.has_value();
        if (!ready) return;
        types::ProjectState project;
        project.sequences = {test::one_clip_sequence({.media = media->id, .width = 64, .height = 36, .fps = 25,
                                                      .length = 2})};
        project.media_items = {*media};
        auto cache = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", scratch.path() / "frames", 64ULL << 20, 64ULL << 20);
        app_state = std::make_shared<state::app::AppState>(std::move(project), 10, std::move(cache));
        state::manage_project_sessions(app.managed(), std::make_shared<state::ProjectSessions>(app_state));
        sessions = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics,
                                                             app_render_sessions::render_workers());
        app_render_sessions::manage_render_sessions(app.managed(), sessions);
        app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        EXPECT_TRUE(register_commands(dispatcher));
    }

    std::string call(json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("metal_scrub", std::move(args), "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json at(double t) { return {{"sequenceId", test::OneClip{}.sequence.to_string()}, {"timeSecs", t}}; }
    std::vector<std::string> sample_names() {
        std::vector<std::string> names;
        for (const auto& sample : app_state->session.perf_samples->drain()) names.push_back(sample.name);
        return names;
    }
    std::string route() {
        auto trace = app_state->session.scrub_trace->copy();
        return trace ? trace->route : std::string("none");
    }

    test::ScratchDir scratch{"metal-scrub-real"};
    bool ready = false;
    mlt_engine::MltDiagnostics diagnostics;
    app_render_sessions::RenderSessions sessions;
    std::shared_ptr<state::app::AppState> app_state;
    ipc::CommandDispatcher dispatcher;
};

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

TEST(MetalScrubRealRuntime, RendersPaintsAndComparesOnTheMonitor) {
    RealScrubWindow w;
    ASSERT_TRUE(w.ready) << "ffmpeg could not make the clip";

    // Uncached and settled: rendered from the sequence's graph.
    EXPECT_EQ(w.call(w.at(0.5)), R"(json:{"painted":true})");
    const auto first = w.sample_names();
    EXPECT_TRUE(has(first, "program.scrub_submit.mlt_render") || has(first, "program.scrub_submit.mlt_render_gpu"));
    ASSERT_TRUE(w.program_view());
    const int shown = w.program_view()->frames_presented;
    EXPECT_GT(shown, 0);
    // A testsrc2 frame is not black.
    const auto px = preview::testing::RenderFixture::pixel(w.program_view(), 32, 18);
    EXPECT_GT(int{px[0]} + px[1] + px[2], 0);

    // Past the end: black.
    EXPECT_EQ(w.call(w.at(3.0)), R"(json:{"painted":true})");
    EXPECT_TRUE(has(w.sample_names(), "program.scrub_submit.black"));

    // The compare view from the command, then as the playback loop asks.
    json compare = w.at(0.5);
    compare["compareSplit"] = 0.5;
    EXPECT_EQ(w.call(compare), R"(json:{"painted":true})");
    EXPECT_EQ(w.route(), "compare_mlt");
    auto from_playback = compare::run_mlt_compare_scrub(&w.app, w.state, test::OneClip{}.sequence.to_string(), 1.0,
                                                        0.25F, true);
    EXPECT_EQ(runtime::block_on(std::move(from_playback)), true);
    EXPECT_GT(w.program_view()->frames_presented, shown);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::router
