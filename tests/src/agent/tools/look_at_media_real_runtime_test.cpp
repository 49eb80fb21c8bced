// Video looks on the real engine: a testsrc2 clip looked at one moment, at
// twelve (two contact sheets) and by default (spread and refined by
// motion), through the dispatcher; the extraction's retry while playback
// holds the frame path; a look whose window closed; and the page's
// agent_look_sheet command over the same video look.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/reference_motion.hpp"
#include "agent/tools/video_look.hpp"
#include "app/app_render_sessions.hpp"
#include "commands/agent_front_ends.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/kept_previews.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

utils::PngPicture taken(const Json& frame) {
    auto bytes = server::kept_previews::take_preview_png(frame.at("local_image_id").get<std::string>());
    EXPECT_TRUE(bytes);
    if (!bytes) return {};
    auto picture = utils::decode_png_rgba(*bytes, std::uint64_t{1} << 24);
    EXPECT_TRUE(picture) << picture.error();
    return picture.value_or(utils::PngPicture{});
}

class VideoLooks : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source_, "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -pix_fmt yuv420p -c:v libx264"));
        auto item = test::probe_media_item(source_);
        ASSERT_TRUE(item);
        item->id = utils::Uuid::v4();
        item->clip_name = "Bars";
        types::ProjectState project;
        project.media_items = {*item};
        state_ = state::app::AppState::create(project, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        runtime_ = std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime());
        app_.managed().manage(runtime_);
        sessions_ = app_render_sessions::start_render_sessions(*runtime_, diagnostics_,
                                                               app_render_sessions::render_workers());
        app_.managed().manage(sessions_.thumbnails);
        // Held as being watched, so no look starts the background watch of
        // the reference's motion (it would outlive this fixture's app).
        reference_motion::claim(source_.string(), 6);
    }
    void TearDown() override {
        reference_motion::release(source_.string());
        reference_motion::clear_store();
    }

    Json look(const Json& args) {
        const ToolOutcome outcome =
            runtime::block_on(dispatch_tool(ToolCall{"look_at_media", args.dump(), &app_, state_, {}}));
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return outcome.is_error ? Json::object() : Json::parse(outcome.result);
    }

    test::ScratchDir scratch_{"look-at-media-video"};
    fs::path source_ = scratch_.path() / "bars.mp4";
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<mlt::MltRuntime> runtime_;
    mlt_engine::MltDiagnostics diagnostics_;
    app_render_sessions::RenderSessions sessions_;
};

TEST_F(VideoLooks, OneMomentIsOneFrameWithItsTimecodeAndNoVideoNotes) {
    const Json result = look({{"query", "bars"}, {"seconds", 2.5}});
    ASSERT_EQ(result.at("frames").size(), 1u) << result;
    const Json& frame = result.at("frames")[0];
    EXPECT_EQ(frame.at("label"), "Bars");
    EXPECT_EQ(frame.at("timecode"), "00:00:02:12");
    EXPECT_EQ(result.at("timecodes"),
              "HH:MM:SS:FF at 25 fps: FF counts frames 00-24, not hundredths of a second (00:00:01:24, then "
              "00:00:02:00)");
    for (const char* key : {"shots", "shot_note", "reference_motion", "unwatched_changes", "stands_still", "moments",
                            "visual_note"}) {
        EXPECT_FALSE(result.contains(key)) << key;
    }
    const auto picture = taken(frame);
    EXPECT_EQ(picture.width, 320u);
    EXPECT_EQ(picture.height, 240u);
}

TEST_F(VideoLooks, TwelveMomentsAreTwoSheetsOfSix) {
    std::vector<double> times;
    for (int i = 0; i < 12; ++i) times.push_back(0.4 * i + 0.1);
    times.push_back(-1);  // clamped to 0, a thirteenth moment
    const Json result = look({{"query", "bars.mp4"}, {"times", times}});
    ASSERT_EQ(result.at("frames").size(), 2u) << result;
    EXPECT_EQ(result.at("frames")[0].at("label"), "Bars (1 of 2)");
    EXPECT_EQ(result.at("frames")[1].at("label"), "Bars (2 of 2)");
    EXPECT_FALSE(result.at("frames")[0].contains("timecode"));
    const std::string moments = result.at("moments").get<std::string>();
    EXPECT_TRUE(moments.starts_with("2 pictures in order, 13 tiles left to right")) << moments;
    EXPECT_TRUE(moments.ends_with(": 00:00:00:00, 00:00:00:02, 00:00:00:12, 00:00:00:22, 00:00:01:07, 00:00:01:17, "
                                  "00:00:02:02, 00:00:02:12, 00:00:02:22, 00:00:03:07, 00:00:03:17, 00:00:04:02, "
                                  "00:00:04:12"))
        << moments;
    EXPECT_FALSE(result.contains("shots"));
    // Seven tiles, then six: each sheet is wider than one 320-pixel frame.
    for (const Json& frame : result.at("frames")) EXPECT_GT(taken(frame).width, 320u);
}

TEST_F(VideoLooks, TheDefaultLookSpreadsEightMomentsOnOneSheetWithTheShotList) {
    const Json result = look({{"query", "bars"}});
    ASSERT_EQ(result.at("frames").size(), 1u) << result;
    EXPECT_EQ(result.at("frames")[0].at("label"), "Bars");
    const std::string moments = result.at("moments").get<std::string>();
    EXPECT_TRUE(moments.starts_with("one picture, 8 tiles")) << moments;
    EXPECT_TRUE(result.contains("shots")) << result;
    EXPECT_TRUE(result.contains("timecodes"));
}

// The beats the watcher kept of the video are added for the span the look
// covers, from its earliest to its latest moment; a look at one `seconds`
// gets none.
TEST_F(VideoLooks, ReferenceMotionCoversTheSpanOfTheLook) {
    reference_motion::remember(source_.string(), "# 0:01 the bars slide in\n", 0, 2);
    // Stamps count from the watched span's start: this beat is at 5 s.
    reference_motion::remember(source_.string(), "# 0:01 the bars settle\n", 4, 6);
    const Json early = look({{"query", "bars"}, {"times", {1.5, 0.5}}});
    ASSERT_TRUE(early.contains("reference_motion")) << early;
    const std::string watched = early.at("reference_motion").at("watched").get<std::string>();
    EXPECT_TRUE(watched.starts_with("# 1.00s the bars slide in")) << watched;
    EXPECT_EQ(watched.find("the bars settle"), std::string::npos) << watched;
    const std::string late = look({{"query", "bars"}, {"times", {5.5, 4.5}}}).at("reference_motion").at("watched");
    EXPECT_TRUE(late.starts_with("# 5.00s the bars settle")) << late;
    EXPECT_EQ(late.find("the bars slide in"), std::string::npos) << late;
    const Json whole = look({{"query", "bars"}, {"times", {0.5, 5.5}}});
    const std::string both = whole.at("reference_motion").at("watched").get<std::string>();
    EXPECT_NE(both.find("the bars slide in"), std::string::npos) << both;
    EXPECT_NE(both.find("the bars settle"), std::string::npos) << both;
    EXPECT_FALSE(look({{"query", "bars"}, {"seconds", 1}}).contains("reference_motion"));
}

TEST_F(VideoLooks, VideoLookAnswersFramesAndSheetsWithinTheVideo) {
    video_look::VideoLookEnv env{&app_, state_, {}};
    auto single = runtime::block_on(video_look::video_look(env, source_.string(), 0, 25.0, std::nullopt, std::nullopt));
    ASSERT_TRUE(single) << single.error().to_string();
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ(single->front().moments, (std::vector<double>{0.0}));
    EXPECT_TRUE(fs::exists(single->front().path));

    const std::vector<double> times{5, 1, 3};
    auto sheet = runtime::block_on(video_look::video_look(env, source_.string(), 6, 25.0, 1.0, times));
    ASSERT_TRUE(sheet) << sheet.error().to_string();
    ASSERT_EQ(sheet->size(), 1u);
    EXPECT_EQ(sheet->front().moments, (std::vector<double>{1, 3, 5}));
    EXPECT_TRUE(fs::path(sheet->front().path).filename().string().starts_with("look-"));
    fs::remove(sheet->front().path);

    // A window closed meanwhile: its state is no registered session.
    auto closed = state::app::AppState::create(types::ProjectState{}, 10);
    auto lost = runtime::block_on(
        video_look::video_look({&app_, closed, {}}, source_.string(), 6, 25.0, 1.0, std::nullopt));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), TavikError(error_kind::AgentToolRejected{std::string(video_look::kLostSession)}));
}

TEST_F(VideoLooks, ThePageLookSheetUsesTheSameLook) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_front_end_commands(dispatcher));
    ipc::testing::Recorder recorder;
    EXPECT_TRUE(dispatcher.invoke(
        ipc::testing::make_call("agent_look_sheet", Json{{"path", source_.string()}}, "main", &app_, recorder)));
    const std::string shown = ipc::testing::show(recorder.wait());
    ASSERT_TRUE(shown.starts_with("json:")) << shown;
    const Json answer = Json::parse(shown.substr(5));
    EXPECT_EQ(answer.at("labels").size(), 8u) << answer;
    EXPECT_EQ(answer.at("moments").size(), 8u);
    EXPECT_TRUE(fs::exists(answer.at("path").get<std::string>()));
    // The page's shot list is the one the agent's default look is given.
    const Json tool = look({{"query", "bars"}});
    ASSERT_TRUE(tool.contains("shots")) << tool;
    EXPECT_FALSE(answer.at("shots").empty()) << answer;
    EXPECT_EQ(answer.at("shots"), tool.at("shots"));
}

TEST(RetryAbortedLook, RetriesWhilePreemptedUntilTheDeadline) {
    const video_look::RetryTiming quick{std::chrono::milliseconds(40), std::chrono::milliseconds(2)};
    struct Row {
        const char* name;
        int aborted_first;  // attempts answering RenderAborted before the answer
        Result<std::string> answer;
        Result<std::string> expected;
        int calls;  // -1: at least two
    };
    const TavikError busy(error_kind::AgentToolRejected{std::string(video_look::kBusyWithPlayback)});
    const Row rows[] = {
        {"passes at once", 0, std::string("/f.png"), std::string("/f.png"), 1},
        {"after two preempted renders", 2, std::string("/f.png"), std::string("/f.png"), 3},
        {"another error at once", 0, std::unexpected(TavikError::internal("decode")),
         std::unexpected(TavikError::internal("decode")), 1},
        {"preempted past the deadline", 1 << 30, std::string("/never.png"), std::unexpected(busy), -1},
    };
    for (const Row& row : rows) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        video_look::FrameExtraction operation = [calls, &row]() -> runtime::Task<Result<std::string>> {
            const int n = calls->fetch_add(1);
            if (n < row.aborted_first) co_return std::unexpected(TavikError(error_kind::RenderAborted{}));
            co_return row.answer;
        };
        const Result<std::string> got = runtime::block_on(video_look::retry_aborted_look(operation, quick));
        EXPECT_EQ(got, row.expected) << row.name;
        if (row.calls >= 0) {
            EXPECT_EQ(calls->load(), row.calls) << row.name;
        } else {
            EXPECT_GE(calls->load(), 2) << row.name;
        }
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools
