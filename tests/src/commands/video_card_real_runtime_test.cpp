// Video card frames of files made by ffmpeg, rendered by the real card
// session: sizes fitted into the asked width, the reply body, the refusals,
// and a source the session closed meanwhile.

#include "commands/video_card.hpp"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_render_sessions.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/media.hpp"

namespace tavik::commands::video_card {
namespace {

namespace fs = std::filesystem;
namespace ms = mlt_engine::session;

class VideoCard : public ::testing::Test {
protected:
    void SetUp() override {
        landscape_ = scratch_.path() / "landscape.mp4";
        portrait_ = scratch_.path() / "portrait.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            landscape_, "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264"));
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            portrait_, "-f lavfi -i testsrc2=size=1080x1920:rate=25:duration=1 -pix_fmt yuv420p -c:v libx264"));
        sessions_ = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics_,
                                                               app_render_sessions::render_workers());
    }
    Result<mlt::timeline::BgraFrame> frame(const fs::path& path, std::uint32_t width, double t) {
        return card_frame(mlt::test::real_runtime(), sessions_.cards->client(), path.string(), width, t);
    }

    test::ScratchDir scratch_{"video-card"};
    fs::path landscape_;
    fs::path portrait_;
    mlt_engine::MltDiagnostics diagnostics_;
    app_render_sessions::RenderSessions sessions_;
};

TEST_F(VideoCard, FramesFitTheWidthAndComeBackAsRgbaBehindTheirSize) {
    struct Case {
        const fs::path* path;
        std::uint32_t width, frame_width, frame_height;
    };
    for (const Case& c : {Case{&landscape_, 320, 320, 180}, Case{&portrait_, 320, 180, 320}}) {
        auto rendered = frame(*c.path, c.width, 0.5);
        ASSERT_TRUE(rendered) << rendered.error().to_string();
        EXPECT_EQ(rendered->width, c.frame_width);
        EXPECT_EQ(rendered->height, c.frame_height);
        auto body = packed_rgba(*rendered);
        ASSERT_TRUE(body);
        ASSERT_EQ(body->size(), 8 + 4u * c.frame_width * c.frame_height);
        std::uint32_t header[2];
        std::memcpy(header, body->data(), 8);
        EXPECT_EQ(header[0], c.frame_width);
        EXPECT_EQ(header[1], c.frame_height);
        // Blue and red swapped, alpha kept.
        const auto pixels = rendered->bytes.bytes();
        EXPECT_EQ((*body)[8], pixels[2]);
        EXPECT_EQ((*body)[10], pixels[0]);
        EXPECT_EQ((*body)[11], pixels[3]);
    }
}

TEST_F(VideoCard, RefusesBadWidthsTimesAndFilesThatAreNotRegular) {
    for (const std::uint32_t width : {0u, 2049u}) {
        auto refused = frame(landscape_, width, 0.5);
        ASSERT_FALSE(refused) << width;
        EXPECT_EQ(refused.error().code(), "EditRejected") << width;
    }
    auto late = frame(landscape_, 320, 30.0);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code(), "EditRejected");

    const fs::path pipe = scratch_.path() / "pipe.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto fifo = frame(pipe, 320, 0.5);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().code(), "Internal");
    EXPECT_NE(fifo.error().to_string().find("is not a regular file"), std::string::npos);
}

TEST_F(VideoCard, ASourceTheSessionNoLongerHoldsIsOpenedAgain) {
    ASSERT_TRUE(frame(landscape_, 320, 0.5));
    // Another file takes the session's one open source.
    ASSERT_TRUE(frame(portrait_, 320, 0.5));
    auto again = frame(landscape_, 320, 1.0);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->width, 320u);
}

TEST_F(VideoCard, TheCommandAnswersTheRawBody) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    ipc::testing::FakeApp app;
    app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    app.managed().manage(sessions_.cards);
    ipc::testing::Recorder recorder;
    ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call(
        "video_card_frame", nlohmann::json{{"sourcePath", landscape_.string()}, {"timeSecs", 0.5}, {"width", 160}},
        "main", &app, recorder)));
    EXPECT_EQ(ipc::testing::show(recorder.wait()), "bytes:" + std::to_string(8 + 4 * 160 * 90));
}

}  // namespace
}  // namespace tavik::commands::video_card
