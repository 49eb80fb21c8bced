// watch_media on the real runtime: proxies of an ffmpeg testsrc2 clip read
// back with ffprobe, and whole watches through the dispatcher asked of the
// product-server stand-in.

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/reference_motion.hpp"
#include "agent/tools/watch_tool.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "src/agent/tools/watch_test_support.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::watch_tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::watch_fake_clock;
using testing_support::WatchServer;

// Whole watches on the real runtime: a testsrc2 clip with sound in the bin.
class WatchMediaTool : public WatchServer {
protected:
    void SetUp() override {
        WatchServer::SetUp();
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        source_ = scratch_.path() / "ball.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source_, "-f lavfi -i testsrc2=size=640x360:rate=25:duration=6 -f lavfi -i sine=duration=6 "
                     "-pix_fmt yuv420p -c:v libx264 -c:a aac -shortest"));
        auto item = test::probe_media_item(source_);
        ASSERT_TRUE(item);
        item->id = utils::Uuid::v4();
        item_ = *item;
        types::MediaItem gone = *item;
        gone.id = utils::Uuid::v4();
        gone.file_name = "gone.mp4";
        gone.is_offline = true;
        types::MediaItem sound = *item;
        sound.id = utils::Uuid::v4();
        sound.file_name = "voice.wav";
        sound.media_info.width = 0;
        sound.media_info.height = 0;
        types::ProjectState project;
        project.media_items = {item_, gone, sound};
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            *(co_await s.project.project.write()) = std::move(p);
            *(co_await s.project.project_open.write()) = true;
        }(*state_, std::move(project)));
    }

    ToolOutcome call(const Json& args) {
        return runtime::block_on(dispatch_tool(ToolCall{"watch_media", args.dump(), &app_, state_, {}}));
    }
    static Json body(const ToolOutcome& outcome) { return Json::parse(outcome.result); }

    fs::path source_;
    types::MediaItem item_;
    ScopedWatchClock clock_{watch_fake_clock(time_)};
};

TEST_F(WatchMediaTool, ProxiesHoldTheFramesRateSizeAndSoundPlanned) {
    struct Row {
        double start, end;
        WatchMode mode;
        std::string frames, rate;
        bool sound;
    };
    const Row rows[] = {
        {1.23, 4.56, WatchMode::plain, "33", "10/1", true},
        {0, 2, WatchMode::editor, "61", "1000/33", true},
    };
    for (const Row& row : rows) {
        const LookPlan plan = plan_look(row.start, row.end, row.mode, false);
        ProxyRequest request{std::pair{row.start, row.end}, plan.size_limit, plan.step_ms, plan.audio, plan.quality};
        auto file = runtime::block_on(proxy(env_, request, item_));
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->parent_path(), *watch_dir());
        EXPECT_EQ(file->filename().string().rfind("tavik-watch-", 0), 0U);
        EXPECT_EQ(fs::status(file->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(test::ffprobe_video_entry(*file, "nb_frames"), row.frames);
        EXPECT_EQ(test::ffprobe_video_entry(*file, "r_frame_rate"), row.rate);
        EXPECT_EQ(test::ffprobe_video_entry(*file, "width"), "640");
        EXPECT_EQ(test::ffprobe_video_entry(*file, "height"), "360");
        auto sound = test::probe_media_item(*file);
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->media_info.has_audio, row.sound);
        fs::remove(*file);
    }
}

TEST_F(WatchMediaTool, AViewerWatchAnswersWhatTheWatcherSaw) {
    tasks_.script({test::completed_watch({{"viewed", "a ball at 0:01"}, {"extra", 1}})});
    const ToolOutcome outcome = call({{"query", "ball"}, {"start_seconds", 1.23}, {"end_seconds", 4.56}, {"viewer", true}});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    EXPECT_EQ(body(outcome), Json::parse(R"({"file_name":"ball.mp4","source_duration_sec":)" +
                                         Json(item_.media_info.duration).dump() +
                                         R"(,"window":{"start_sec":1.2,"end_sec":4.5},"viewed":"a ball at 0:01",
        "clock":"times in viewed count from the window start: add 1.20 s for source time"})"));
    EXPECT_NEAR(tasks_.created().at(0)["params"]["watch"]["duration_sec"].get<double>(), 3.3, 1e-9);
    EXPECT_TRUE(fs::is_empty(*watch_dir()));
}

TEST_F(WatchMediaTool, AnEditorWatchGivesShotsAndNotesInSourceSeconds) {
    tasks_.script({test::completed_watch(
        {{"shots", {{{"start", 0}, {"end", 1.5}, {"what", " bars "}}}},
         {"edit_notes", {{{"start", 0.25}, {"end", 1}, {"what", "jump"}, {"fix", "trim"}, {"kind", "cut"}},
                         {{"start", 40}, {"end", 41}, {"what", "outside"}, {"fix", "none"}}}}})});
    // 3.3 s is a whole number of 33 ms frames, so the window starts there.
    const ToolOutcome outcome = call({{"query", "ball"}, {"start_seconds", 3.3}, {"editor", true}, {"viewer", true}});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = body(outcome);
    EXPECT_EQ(tasks_.created().at(0)["params"]["watch"]["editor"], true);
    EXPECT_EQ(answer["shots"], Json::parse(R"([{"start_sec":3.3,"end_sec":4.8,"what":"bars"}])"));
    // The note at 40 s lies outside the 2.7 s window: dropped.
    EXPECT_EQ(answer["edit_notes"],
              Json::parse(R"([{"kind":"cut","start_sec":3.55,"end_sec":4.3,"text":"3.55-4.30 s: jump Fix: trim"}])"));
    EXPECT_NE(answer["read"].get<std::string>().find("add 3.30 s."), std::string::npos);
}

TEST_F(WatchMediaTool, CallsThatCannotWatchAnswerWhy) {
    struct Row {
        Json args;
        std::string error;
    };
    char d_text[32];
    std::snprintf(d_text, sizeof d_text, "%.2f", item_.media_info.duration);
    const std::string d = d_text;
    const Row rows[] = {
        {{{"query", "  "}}, "empty media handle"},
        {{{"query", "nothing-like-it"}}, "no media matching 'nothing-like-it' in the media bin"},
        {{{"query", "gone.mp4"}}, "gone.mp4 is offline: its file is missing from disk"},
        {{{"query", "voice.wav"}}, "voice.wav has no picture to watch"},
        {{{"query", "ball"}, {"start_seconds", 99}}, "nothing to watch in ball.mp4 there: it is " + d + " s long"},
        {{{"query", "ball"}, {"start_seconds", 3}, {"end_seconds", 2}},
         "nothing to watch in ball.mp4 there: it is " + d + " s long"},
        {{{"query", "ball"}, {"reference", "gone.mp4"}}, "reference: gone.mp4 is offline: its file is missing from disk"},
    };
    for (const Row& row : rows) {
        const ToolOutcome outcome = call(row.args);
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        EXPECT_EQ(body(outcome), Json({{"error", row.error}})) << row.args.dump();
    }
    const ToolOutcome twice = runtime::block_on(
        dispatch_tool(ToolCall{"watch_media", R"({"query":"ball","query":"ball"})", &app_, state_, {}}));
    ASSERT_TRUE(twice.is_error);
    EXPECT_EQ(body(twice)["error"].get<std::string>().rfind("invalid args for watch_media: ", 0), 0U) << twice.result;
    EXPECT_TRUE(tasks_.created().empty());  // nothing rendered or asked
}

TEST_F(WatchMediaTool, AFailedLookStillAnswersWithTheWindow) {
    std::vector<runtime::AsyncSemaphore::Permit> held;
    for (int i = 0; i < 4; ++i) held.push_back(state_->render.render_slots->try_acquire());
    const ToolOutcome outcome = call({{"query", "ball"}, {"end_seconds", 3}, {"viewer", true}});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = body(outcome);
    EXPECT_EQ(answer["watch_error"], "timed out waiting for a render slot");
    EXPECT_EQ(answer["window"], Json::parse(R"({"start_sec":0,"end_sec":3})"));
    EXPECT_FALSE(answer.contains("viewed"));
}

TEST_F(WatchMediaTool, APlainWatchWalksAndFeedsShortBeats) {
    tasks_.script({test::completed_watch({{"beats", "# Ball\n0:01 it bounces"}, {"closer", {"first"}}})});
    const ToolOutcome outcome = call({{"query", "ball"}});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = body(outcome);
    EXPECT_EQ(answer["watched"], "# Ball\n0:01 it bounces");
    EXPECT_FALSE(answer.contains("closer"));  // a 6 s window is never split
    EXPECT_EQ(answer["clock"], "times in watched count from the window start: add 0.00 s for source time");
    EXPECT_EQ(tasks_.created().at(0)["params"]["watch"]["halves"], false);
}


// A reference is watched in the background, piece by piece, and its beats
// are kept for the tools that look at it; the store forgets nothing else.
TEST_F(WatchMediaTool, AReferenceIsWatchedInTheBackgroundForItsBeats) {
    reference_motion::clear_store();
    tasks_.script({test::completed_watch({{"viewed", "no beats here"}})});
    tasks_.script({test::completed_watch({{"beats", "# Drift\n0:02 the bars slide"}})});
    reference_motion::watch_unless_watched(env_, item_.file_path, item_.media_info.duration);
    // Claimed while it runs: a second start hands out nothing.
    EXPECT_TRUE(reference_motion::claim(item_.file_path, item_.media_info.duration).empty());
    std::optional<reference_motion::BeatsText> beats;
    for (int i = 0; i < 600 && !beats; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        beats = reference_motion::beats_over(item_.file_path, 0, item_.media_info.duration, 0);
    }
    ASSERT_TRUE(beats) << "no beats after 30 s";
    EXPECT_EQ(beats->text, "# Drift\n2.00s the bars slide");
    // The first answer had no beats: one failed attempt, then the retry
    // after the (injected) minute; the watched piece asks for 10 fps.
    const auto created = tasks_.created();
    ASSERT_EQ(created.size(), 2U);
    EXPECT_EQ(created[1]["params"]["watch"]["fps"], 10);
    EXPECT_EQ(created[1]["params"]["watch"]["focus"], "");
    reference_motion::clear_store();
}

}  // namespace
}  // namespace tavik::commands::agent_tools::watch_tool
