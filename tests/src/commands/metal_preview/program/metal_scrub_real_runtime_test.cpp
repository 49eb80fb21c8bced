// `metal_scrub` end to end on the real MLT runtime and render sessions, with
// the application's own path services, on the tests' fake Program monitor:
// an uncached settled frame is rendered and painted, black past the end,
// the compare view renders both halves through the frame capture's
// compare render, from the command and from the playback loop's side, and
// a still image probed as the bin's import probes it shows its own colour.

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_render_sessions.hpp"
#include "commands/cache/segment_status.hpp"
#include "media/probe.hpp"
#include "preview/monitors/compare/compare_scrub.hpp"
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

// A file ffmpeg makes for the window: each gets a sequence of its own.
struct MadeMedia {
    std::string file;
    std::string ffmpeg_args;
    // Described as the bin's import describes it (a still has no duration)
    // rather than as ffprobe does.
    bool imported = false;
};

const MadeMedia kTestClip{"clip.mp4",
                          "-f lavfi -i testsrc2=size=64x36:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p -g 5"};

// The sequence of the window's `index`th file: the first is OneClip's own.
utils::Uuid sequence_of(std::size_t index) {
    if (index == 0) return test::OneClip{}.sequence;
    return *utils::Uuid::parse(fmt::format("00000000-0000-4000-8000-0000000001{:02x}", index));
}

struct RealScrubWindow : preview::testing::RenderFixture {
    explicit RealScrubWindow(const std::vector<MadeMedia>& files = {kTestClip}) : RenderFixture(64, 36) {
        types::ProjectState project;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto path = scratch.path() / files[i].file;
            ready = test::make_media_with_ffmpeg(path, files[i].ffmpeg_args);
            if (!ready) return;
            auto media = test::probe_media_item(path);
            ready = media.has_value();
            if (!ready) return;
            if (files[i].imported) {
                auto probed = commands::media::probe_media_with_metadata_at(mlt::test::real_runtime(), path);
                ready = probed.has_value();
                if (!ready) return;
                media->media_info = probed->media_info;
                media->color = probed->color;
            }
            project.sequences.push_back(test::one_clip_sequence(
                {.media = media->id, .width = 64, .height = 36, .fps = 25, .length = 2, .sequence = sequence_of(i)}));
            project.media_items.push_back(*media);
        }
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

    ~RealScrubWindow() {
        // A cache status emitter still holds the window's application
        // handle; the handle ends with this window.
        for (int i = 0; i < 1000 && cache::status::cache_status_emitter_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string call(json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call("metal_scrub", std::move(args), "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json at(double t, std::size_t sequence = 0) {
        return {{"sequenceId", sequence_of(sequence).to_string()}, {"timeSecs", t}};
    }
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

// A still clip shows its one picture at every time it covers, whatever
// the file's pixel format, not only at its first frame.
TEST(MetalScrubRealRuntime, StillImagesShowTheirOwnColourAtEveryTime) {
    const std::vector<MadeMedia> stills = {
        {"red.png", "-f lavfi -i color=c=red:size=64x36 -frames:v 1 -pix_fmt rgb24", true},
        {"red_alpha.png", "-f lavfi -i color=c=red:size=64x36 -frames:v 1 -pix_fmt rgba", true},
        {"red.jpg", "-f lavfi -i color=c=red:size=64x36 -frames:v 1 -pix_fmt yuvj420p", true},
    };
    RealScrubWindow w(stills);
    ASSERT_TRUE(w.ready) << "ffmpeg could not make the stills";
    for (std::size_t i = 0; i < stills.size(); ++i) {
        // A later time first: a graph that has shown the first frame already
        // holds its picture.
        for (const double t : {1.5, 0.5, 0.0}) {
            SCOPED_TRACE(stills[i].file + " at " + std::to_string(t));
            EXPECT_EQ(w.call(w.at(t, i)), R"(json:{"painted":true})");
            ASSERT_TRUE(w.program_view());
            // B G R A: red, not the blank white of a picture that was not found.
            const auto px = preview::testing::RenderFixture::pixel(w.program_view(), 32, 18);
            EXPECT_GT(int{px[2]}, 200);
            EXPECT_LT(int{px[1]}, 60);
            EXPECT_LT(int{px[0]}, 60);
        }
    }
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::router
