// Image-sequence movies through the dispatcher on the real MLT runtime, with
// ffmpeg making the frames and ffprobe reading the movie: ProRes 422 HQ in
// 10-bit 4:2:2 with every frame, at an encoder-friendly size, rendered once
// and again only after a frame changed; a folder whose path holds a colon;
// the refusals.

#include "commands/media/image_sequence.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/probe.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::media::image_sequence {
namespace {

namespace fs = std::filesystem;

class MaterializeImageSequence : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = state::app::AppState::create(types::ProjectState{}, 10);
        set_fps(24);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        ASSERT_TRUE(register_commands(dispatcher_));
    }
    void TearDown() override { EXPECT_EQ(state_->render.render_slots->available_permits(), 4u); }

    void set_fps(double fps) {
        runtime::block_on([](state::app::AppState& s, double f) -> runtime::Task<void> {
            (co_await s.project.project.write())->project_settings.default_fps = f;
        }(*state_, fps));
    }

    // `frames` numbered PNG frames of 65 × 37 pixels from `first`, moving
    // from frame to frame.
    bool make_frames(const fs::path& dir, const std::string& prefix, int first, int frames) {
        fs::create_directories(dir);
        return test::make_media_with_ffmpeg(
            dir / (prefix + "%04d.png"),
            "-f lavfi -i testsrc2=size=65x37:rate=24 -frames:v " + std::to_string(frames) + " -start_number " +
                std::to_string(first));
    }

    std::string call(const fs::path& first, std::uint32_t count) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
            "materialize_image_sequence", nlohmann::json{{"firstPath", first.string()}, {"frameCount", count}}, "main", &app_,
            recorder)));
        return ipc::testing::show(recorder.wait());
    }

    nlohmann::json video_stream(const fs::path& movie) {
        const auto out = test::shell_output(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,profile,pix_fmt,width,height,r_frame_rate,nb_read_frames -of json " +
            test::shell_quote(movie.string()));
        if (!out) return nullptr;
        return nlohmann::json::parse(*out)["streams"][0];
    }

    static ino_t inode(const fs::path& path) {
        struct ::stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    test::ScratchDir scratch_{"image-sequence-render"};
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(MaterializeImageSequence, RendersProResHqOnceAndAgainAfterTheLastFrameChanged) {
    const fs::path dir = scratch_.path() / "frames";
    ASSERT_TRUE(make_frames(dir, "shot_", 1, 12));
    const fs::path movie = dir / "_sequences" / "shot.0001-0012.png.mov";

    EXPECT_EQ(call(dir / "shot_0001.png", 12), "json:\"" + movie.string() + "\"");
    const auto stream = video_stream(movie);
    ASSERT_FALSE(stream.is_null());
    EXPECT_EQ(stream["codec_name"], "prores");
    EXPECT_EQ(stream["profile"], "HQ");
    EXPECT_EQ(stream["pix_fmt"], "yuv422p10le");
    EXPECT_EQ(stream["nb_read_frames"], "12");
    EXPECT_EQ(stream["r_frame_rate"], "24/1");
    EXPECT_EQ(stream["width"], 64);  // 65 × 37 is no size the encoder takes
    EXPECT_EQ(stream["height"], 36);
    // Only the finished movie is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(movie.parent_path()), fs::directory_iterator()), 1);

    // Untouched frames: the same file answers, nothing is rendered.
    const auto made = fs::last_write_time(movie);
    const ino_t first_inode = inode(movie);
    EXPECT_EQ(call(dir / "shot_0001.png", 12), "json:\"" + movie.string() + "\"");
    EXPECT_EQ(inode(movie), first_inode);
    EXPECT_EQ(fs::last_write_time(movie), made);

    // The last frame is newer than the movie: rendered again.
    fs::last_write_time(dir / "shot_0012.png", made + std::chrono::seconds(2));
    EXPECT_EQ(call(dir / "shot_0001.png", 12), "json:\"" + movie.string() + "\"");
    EXPECT_NE(inode(movie), first_inode);
    EXPECT_EQ(video_stream(movie)["nb_read_frames"], "12");
}

TEST_F(MaterializeImageSequence, AColonInTheFolderIsReadThroughLinksThatGoAfterwards) {
    set_fps(0);  // no usable project rate: 29.97
    const fs::path dir = scratch_.path() / "take:2";
    ASSERT_TRUE(make_frames(dir, "", 7, 3));
    const fs::path movie = dir / "_sequences" / "sequence.0007-0009.png.mov";
    EXPECT_EQ(call(dir / "0007.png", 3), "json:\"" + movie.string() + "\"");
    const auto stream = video_stream(movie);
    ASSERT_FALSE(stream.is_null());
    EXPECT_EQ(stream["nb_read_frames"], "3");
    EXPECT_EQ(stream["r_frame_rate"], "30000/1001");
    const auto links = utils::runtime_dir();
    ASSERT_TRUE(links);
    for (const auto& entry : fs::directory_iterator(*links)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("tavik-frames-")) << entry.path();
    }
}

TEST_F(MaterializeImageSequence, RefusesWhatIsNoRunAndLeavesNoMovieAfterAFailure) {
    EXPECT_EQ(call(scratch_.path() / "clip.mov", 2),
              "error:{\"code\":\"EditRejected\",\"details\":\"not a numbered image frame: " +
                  (scratch_.path() / "clip.mov").string() + "\"}");
    EXPECT_EQ(call("shot_0001.png", 2),
              "error:{\"code\":\"EditRejected\",\"details\":\"frame has no directory: shot_0001.png\"}");
    const fs::path dir = scratch_.path() / "missing";
    fs::create_directories(dir);
    const std::string failed = call(dir / "gone_0001.png", 4);
    EXPECT_TRUE(failed.starts_with("error:{\"code\":\"MediaProbe\"")) << failed;
    EXPECT_TRUE(fs::is_empty(dir / "_sequences"));
}

}  // namespace
}  // namespace tavik::commands::media::image_sequence
