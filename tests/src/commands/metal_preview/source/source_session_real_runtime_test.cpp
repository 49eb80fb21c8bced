// The Source monitor on the real Source render session: a clip ffmpeg made,
// scrubbed through the dispatcher onto the monitor, then played by the
// playback loop with the application's driver, looping inside a range.

#include <gtest/gtest.h>

#include <thread>

#include "../monitor_fixture.hpp"
#include "commands/metal_preview/source.hpp"
#include "preview/monitors/source/mlt_path.hpp"
#include "preview/monitors/source/native_loop.hpp"
#include "mlt_engine/session/source_session.hpp"
#include "mlt_engine/source_session/worker.hpp"
#include "src/mlt_engine/media_worker_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::metal_preview::source {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace mlt_engine::testing;

TEST(SourceSessionRealRuntime, ScrubsAndPlaysAClipOnTheSourceMonitor) {
    auto indexes = private_indexes();
    {
        testing::MonitorCommands monitors;
        ASSERT_TRUE(register_commands(monitors.dispatcher));
        const types::MediaItem clip = make_clip(test_folder(), "count.mp4", pattern_arguments(2.0));
        types::ProjectState project;
        project.media_items = {clip};
        state::manage_project_sessions(monitors.shell.managed(), std::make_shared<state::ProjectSessions>(
                                                                     state::app::AppState::create(project, 10)));
        mlt_engine::MltDiagnostics diagnostics;
        auto started = mlt_engine::source_session::start(mlt::test::real_runtime(), diagnostics, {indexes.get()});
        ASSERT_TRUE(started) << started.error().message();
        auto sessions = std::make_shared<mlt_engine::session::MltSourceSessionManager>(std::move(*started));
        monitors.shell.managed().manage(sessions);

        monitors.init();
        ASSERT_EQ(monitors.call("update_source_preview_bounds", {{"bounds", testing::bounds_json(700, 0, 320, 180)}}),
                  "json:null");
        monitors.shell.run_posted();
        auto view = monitors.source_view();
        ASSERT_TRUE(view);

        // A scrub renders the clip's frame and paints it.
        const int before = view->frames_presented;
        EXPECT_EQ(monitors.call("source_metal_scrub", {{"mediaPath", clip.file_path}, {"timeSecs", 0.52}}),
                  "json:null");
        EXPECT_EQ(view->frames_presented, before + 1);
        ASSERT_TRUE(view->last_frame);

        // Playback: the render session plays, a loop of our own presents.
        auto loop = std::make_shared<SourcePlaybackLoop>();
        ASSERT_TRUE(sessions->start_playback_with_resume(clip.file_path, false, 0.0));
        ASSERT_TRUE(loop->ensure_thread(&monitors.shell));
        loop->set_loop_range(true, true, 0.2, 0.6);
        loop->begin(clip.file_path, 0.0);
        ASSERT_TRUE(eventually([&] { return loop->status()->frames_presented >= 12; }));
        const SourcePlaybackStatus playing = *loop->status();
        EXPECT_TRUE(playing.native_active);
        EXPECT_LE(playing.position, 0.6 + 1e-9);
        // The loop went round: it restarted at 0.2 at least once by now.
        std::this_thread::sleep_for(300ms);
        const SourcePlaybackStatus later = *loop->status();
        EXPECT_LE(later.position, 0.6 + 1e-9);
        EXPECT_GE(later.position, 0.2 - 1e-9);
        EXPECT_LT(later.gaps_over_100ms, later.frames_presented);

        loop->end();
        const int shown = view->frames_presented;
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(view->frames_presented, shown) << "no frame after end";
        EXPECT_FALSE(loop->status()->native_active);
        EXPECT_TRUE(sessions->stop_playback(clip.file_path));
        loop->close();
        EXPECT_TRUE(eventually([&] { return !loop->thread_running(); }));
    }
    indexes->wait_for_background();
}

}  // namespace
}  // namespace tavik::commands::metal_preview::source
