// get_timeline_tile through the dispatcher: the tile of a real clip comes
// from the direct decode inside its tolerance; lookups, boxes and the
// timeline render mode of the MLT road.

#include "commands/media/import/timeline_tile.hpp"

#include <gtest/gtest.h>

#include "src/commands/media_frame_command_fixture.hpp"
#include "src/commands/numbered_clip.hpp"

namespace tavik::commands::media::import {
namespace {

class TimelineTile : public commands::testing::MediaFrameCommandTest {
protected:
    void SetUp() override {
        MediaFrameCommandTest::SetUp();
        ASSERT_TRUE(register_timeline_tile_commands(dispatcher_));
    }
    ipc::Answer tile(const std::string& id, double time, std::uint32_t width, std::uint32_t height,
                     ipc::testing::FakeApp* app = nullptr) {
        return call(dispatcher_, "get_timeline_tile",
                    {{"mediaId", id}, {"timeSecs", time}, {"width", width}, {"height", height}}, app);
    }
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(TimelineTile, ARealClipsTileIsItsFrameNearTheTimeFittedIntoTheBox) {
    const auto clip = dir_.path() / "numbered.mp4";
    if (!test::make_numbered_clip(clip, 4.0)) GTEST_SKIP() << "ffmpeg could not make the clip";
    auto media = test::probe_media_item(clip);
    ASSERT_TRUE(media);
    media->id = utils::Uuid::v4();
    add_to_bin(*media);
    for (const double time : {0.5, 2.0, 3.5}) {
        SCOPED_TRACE(time);
        const auto png = bytes_of(tile(media->id.to_string(), time, 32, 32));
        const auto size = png_size(png);
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{32, 18}));
        const auto green = png_centre_green(png);
        ASSERT_TRUE(green);
        const double shown = test::numbered_frame_of_green(std::uint8_t(*green)) / double(test::kNumberedFps);
        EXPECT_LE(std::abs(shown - time), 0.25 + 1e-6) << "shows " << shown;
    }
    EXPECT_EQ(script_->renders(), 0u);
}

TEST_F(TimelineTile, LookupsBoxesAndTheMltRoadsMode) {
    const types::MediaItem missing = item((dir_.path() / "missing.mp4").string(), 640, 360);
    add_to_bin(missing);
    const std::string tile_bytes = ipc::testing::show(tile(missing.id.to_string(), 1.0, 160, 90));
    EXPECT_TRUE(tile_bytes.starts_with("bytes:") && tile_bytes != "bytes:0") << tile_bytes;
    {
        std::lock_guard lock(script_->mutex);
        EXPECT_EQ(script_->priorities, (std::vector<std::uint8_t>{2}));  // the timeline mode
        EXPECT_EQ(script_->sizes.front().width, 160u);
    }

    types::MediaItem audio = item((dir_.path() / "sound.wav").string(), 0, 0);
    add_to_bin(audio);
    types::MediaItem loaded = item((dir_.path() / "loaded.mp4").string(), 320, 180);
    add_to_loaded(loaded);
    const std::string unknown = utils::Uuid::v4().to_string();
    struct Case {
        std::string id;
        std::uint32_t width, height;
        std::string expected;  // a prefix
    };
    const Case cases[] = {
        {"not-a-uuid", 160, 90, R"(error:{"code":"EditRejected","details":"invalid media_id: )"},
        {unknown, 160, 90, error("MediaNotFound", {{"media_id", unknown}, {"path", ""}})},
        {audio.id.to_string(), 160, 90, "bytes:0"},
        {loaded.id.to_string(), 160, 90, "bytes:"},
        {missing.id.to_string(), 4097, 90,
         error("EditRejected", "thumbnail dimensions 4097x90 must be within 1..=4096")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string answer = ipc::testing::show(tile(c.id, 1.0, c.width, c.height));
        EXPECT_TRUE(answer.starts_with(c.expected)) << answer;
    }

    ipc::testing::FakeApp without_sessions;
    ASSERT_TRUE(without_sessions.managed().manage<ipc::ProjectSessionsView>(
        std::make_shared<state::ProjectSessions>(state_)));
    EXPECT_EQ(ipc::testing::show(tile(missing.id.to_string(), 1.0, 160, 90, &without_sessions)),
              R"(error:"state not managed for field `thumbnailSessions` on command `get_timeline_tile`")");
}

}  // namespace
}  // namespace tavik::commands::media::import
