// The clip render command through the dispatcher on the real runtime: the
// refusals before anything renders, a clip rendered alone and a stretch of
// the sequence rendered into the project's clips folder (checked by
// ffprobe), and the checks that keep a render out of the wrong project.

#include "commands/timeline_clip_render.hpp"

#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/probe.hpp"
#include "export/clip_render/account.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::timeline_clip_render {
namespace {

namespace fs = std::filesystem;

class TimelineClipRenderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        auto client = server::TavikServerClient::create(server::ServerConfig{"http://127.0.0.1:9/", ""});
        ASSERT_TRUE(client);
        app_.managed().manage(std::make_shared<server::TavikServerClient>(std::move(*client)));
        ASSERT_TRUE(register_commands(dispatcher_));
        fs::create_directories(root() / ".tavik");
    }
    void TearDown() override { EXPECT_EQ(state_->render.render_slots->available_permits(), 4u); }

    fs::path root() const { return scratch_.path() / "project"; }
    fs::path clips() const { return root() / ".tavik" / "ai-studio" / "media" / "clips"; }

    // A saved project whose sequence shows two seconds of a 320x180 25 fps
    // clip with sound from 0.
    void open_project(bool saved = true) {
        const fs::path source = scratch_.path() / "source.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source, "-f lavfi -i testsrc2=size=320x180:rate=25:duration=3 -f lavfi -i sine=duration=3 "
                    "-pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac -shortest"));
        auto item = test::probe_media_item(source);
        ASSERT_TRUE(item);
        item->id = media_;
        types::ProjectState project;
        project.sequences = {test::one_clip_sequence({.media = media_, .width = 320, .height = 180, .fps = 25,
                                                      .start = 0, .length = 2})};
        project.media_items = {*item};
        if (saved) project.project_info.file_path = (root() / ".tavik" / "project.tavik").string();
        runtime::block_on([](state::app::AppState& s, types::ProjectState p) -> runtime::Task<void> {
            *(co_await s.project.project.write()) = std::move(p);
            *(co_await s.project.project_open.write()) = true;
            *(co_await s.project.project_id.write()) = types::project_model::ProjectId{utils::Uuid::v4()};
        }(*state_, std::move(project)));
    }

    std::string call(nlohmann::json args) {
        args.emplace("sequenceId", test::OneClip{}.sequence.to_string());
        args.emplace("clipId", test::OneClip{}.clip.to_string());
        args.emplace("expectedProjectRoot", root().string());
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("render_timeline_clip", args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static std::string error(const TavikError& e) { return "error:" + e.to_json().dump(); }

    // The answer of a render that worked, checked against the file.
    TimelineClipRender rendered(const std::string& answer, double seconds) {
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        auto json = nlohmann::json::parse(answer.substr(5));
        TimelineClipRender r{json["media_id"], json["file_path"], json["file_name"], json["duration_secs"],
                             json["width"], json["height"], json["fps"]};
        EXPECT_EQ(r.file_name, "clip-" + r.media_id + ".mp4");
        EXPECT_EQ(fs::path(r.file_path), clips() / r.file_name);
        EXPECT_NEAR(r.duration_secs, seconds, 1.0 / 25 + 1e-9);  // whole frames of the range
        EXPECT_EQ(r.width, 320u);
        EXPECT_EQ(r.height, 180u);
        EXPECT_NEAR(r.fps, 25, 0.01);
        EXPECT_EQ(mlt::test::ffprobe(r.file_path, "-select_streams v:0 -show_entries stream=codec_name -of csv=p=0"),
                  "h264");
        const double duration = std::stod(
            mlt::test::ffprobe(r.file_path, "-select_streams v:0 -show_entries stream=duration -of csv=p=0"));
        EXPECT_NEAR(duration, seconds, 1.0 / 25 + 0.001);
        for (const auto& entry : fs::directory_iterator(clips())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".render-")) << entry.path();
        }
        return r;
    }

    test::ScratchDir scratch_{"clip-render-command"};
    utils::Uuid media_ = utils::Uuid::v4();
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(TimelineClipRenderCommand, RefusesBeforeAnythingRenders) {
    EXPECT_EQ(call({{"startSecs", 1.0}}),
              error(TavikError::edit_rejected("start_secs and end_secs come together")));
    EXPECT_EQ(call({}), error(TavikError::edit_rejected("No project is open")));
    open_project(false);
    EXPECT_EQ(call({}), error(TavikError::edit_rejected("Save this project before rendering a clip")));
    open_project();
    nlohmann::json elsewhere = {{"expectedProjectRoot", scratch_.path().string()}};
    EXPECT_EQ(call(elsewhere), error(TavikError::edit_rejected(kOriginChanged)));
    EXPECT_EQ(call({{"sequenceId", utils::Uuid::v4().to_string()}}),
              error(TavikError::internal("Sequence not found")));
    EXPECT_FALSE(fs::exists(clips()));
}

TEST_F(TimelineClipRenderCommand, RendersTheClipAloneOrAStretchOfTheSequence) {
    open_project();
    const TimelineClipRender alone = rendered(call({}), 2.0);
    const TimelineClipRender stretch = rendered(call({{"startSecs", 0.5}, {"endSecs", 1.5}}), 1.0);
    EXPECT_NE(alone.media_id, stretch.media_id);
    EXPECT_EQ(std::distance(fs::directory_iterator(clips()), fs::directory_iterator()), 2);
    EXPECT_EQ(call({{"startSecs", 2.5}, {"endSecs", 4.0}}),
              error(TavikError::edit_rejected("The requested range does not cover this clip")));
}

TEST(ClipRenderOrigin, SameFolderAndSameSignInOnly) {
    test::ScratchDir scratch{"clip-render-origin"};
    const fs::path a = scratch.path() / "a";
    fs::create_directories(a / "sub");
    fs::create_directory_symlink(a, scratch.path() / "link");
    const auto changed = TavikError::edit_rejected(kOriginChanged).to_string();
    EXPECT_TRUE(validate_render_origin(a, a / "sub" / "..", 3, 3));
    EXPECT_TRUE(validate_render_origin(a, scratch.path() / "link", 0, 0));
    EXPECT_EQ(validate_render_origin(a, a, 3, 4).error().to_string(), changed);
    EXPECT_EQ(validate_render_origin(a, a / "sub", 0, 0).error().to_string(), changed);
    EXPECT_TRUE(validate_render_origin(a, scratch.path() / "gone", 0, 0).error().to_string().starts_with("IO error: "));
}

TEST(ClipRenderCheck, AcceptsOneFrameAndAMillisecondOfDurationError) {
    struct Case {
        double duration;
        std::uint32_t width, height;
        double fps;
        bool matches;
    };
    const Case cases[] = {
        {2.0, 320, 180, 25, true},         {2.0409, 320, 180, 25, true}, {2.0415, 320, 180, 25, false},
        {1.9591, 320, 180, 25, true},      {2.0, 320, 180, 25.009, true}, {2.0, 320, 180, 25.02, false},
        {2.0, 322, 180, 25, false},        {2.0, 320, 176, 25, false},   {NAN, 320, 180, 25, false},
        {2.0, 320, 180, INFINITY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.duration << " " << c.width << "x" << c.height << " @" << c.fps);
        EXPECT_EQ(render_matches(2.0, 320, 180, 25, c.duration, c.width, c.height, c.fps), c.matches);
    }
}

}  // namespace
}  // namespace tavik::commands::timeline_clip_render
