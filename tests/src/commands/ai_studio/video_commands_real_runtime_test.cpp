// The AI studio's video trim and source conversion through a dispatcher
// with the real render engine, on ffmpeg-made clips checked with ffprobe:
// H.264 files inside the project, and no work folder left behind.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/ai_studio/input_commands.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::ai_studio {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class StudioVideoCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_input_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        root_ = fs::canonical(dir_.path()) / "Film";
        fs::create_directories(root_ / ".tavik");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(sessions_->main()->state(), (root_ / ".tavik" / "project.tavik").string()));
        clip_ = dir_.path() / "clip.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            clip_, "-f lavfi -i testsrc2=size=320x180:rate=30:duration=2 -c:v mpeg4"));
    }

    std::string call(std::string command, json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static fs::path answered_path(const std::string& shown) {
        EXPECT_TRUE(shown.starts_with("json:\"")) << shown;
        if (!shown.starts_with("json:\"")) return {};
        return fs::path(json::parse(shown.substr(5)).get<std::string>());
    }
    fs::path media() const { return root_ / ".tavik" / "ai-studio" / "media"; }
    // The work folders of one family: none may outlive its command.
    bool no_work_left(const char* family) const {
        const fs::path base = dir_.path() / "cache" / "tavik" / family;
        return !fs::exists(base) || fs::is_empty(base);
    }

    test::ScratchDir dir_{"ai-studio-video"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    fs::path root_;
    fs::path clip_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(StudioVideoCommands, ATrimIsAnH264ResultNamedByItsOutputId) {
    const json args{{"sourcePath", clip_.string()}, {"outputId", "node 7/\xC3\xBC"}, {"inSecs", 0.5}, {"outSecs", 9.0}};
    const fs::path trimmed = answered_path(call("render_ai_studio_video_trim", args));
    EXPECT_EQ(trimmed, media() / "results" / "trim-node_7__.mp4");
    EXPECT_EQ(test::ffprobe_video_entry(trimmed, "codec_name"), "h264");
    const auto probed = test::probe_media_item(trimmed);
    ASSERT_TRUE(probed);
    EXPECT_NEAR(probed->media_info.duration, 1.5, 0.1) << "the end is limited to the source's";
    EXPECT_TRUE(no_work_left("tavik-trim"));

    const std::string empty = call("render_ai_studio_video_trim", {{"sourcePath", clip_.string()}, {"outputId", "x"},
                                                                   {"inSecs", 2.5}, {"outSecs", 3.0}});
    EXPECT_NE(empty.find("range must be non-negative and non-empty"), std::string::npos) << empty;
    EXPECT_TRUE(no_work_left("tavik-trim"));
}

TEST_F(StudioVideoCommands, AConversionIsANewH264SourceOrNothingForSound) {
    const fs::path converted = answered_path(
        call("convert_ai_studio_source", {{"sourcePath", clip_.string()}, {"expectedProjectRoot", root_.string()}}));
    EXPECT_EQ(converted.parent_path(), media() / "sources");
    EXPECT_TRUE(converted.filename().string().starts_with("snapshot-")) << converted;
    EXPECT_EQ(test::ffprobe_video_entry(converted, "codec_name"), "h264");
    EXPECT_TRUE(no_work_left("tavik-convert"));

    const fs::path sound = dir_.path() / "tone.wav";
    ASSERT_TRUE(test::make_media_with_ffmpeg(sound, "-f lavfi -i sine=frequency=440:duration=1"));
    EXPECT_EQ(call("convert_ai_studio_source", {{"sourcePath", sound.string()}, {"expectedProjectRoot", root_.string()}}),
              "json:null");

    fs::create_directories(dir_.path() / "Other");
    const std::string moved = call("convert_ai_studio_source", {{"sourcePath", (dir_.path() / "none.mp4").string()},
                                                                {"expectedProjectRoot", (dir_.path() / "Other").string()}});
    EXPECT_NE(moved.find("project changed while converting AI Studio input"), std::string::npos) << moved;
    EXPECT_EQ(std::distance(fs::directory_iterator(media() / "sources"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tavik::commands::ai_studio
