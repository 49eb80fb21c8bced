// The pictures of a take, rendered through the real MLT runtime from
// ffmpeg-made takes: their sizes and times, a still picture passed through,
// and the frames folder gone with its owner.

#include <gtest/gtest.h>

#include "face_identity/frames.hpp"
#include "runtime/runtime.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/media.hpp"

namespace tavik::face_identity::frames {
namespace {

namespace fs = std::filesystem;

class TakeFramesTest : public ::testing::Test {
protected:
    types::MediaItem made(const char* name, const std::string& arguments) {
        const fs::path file = scratch_.path() / name;
        if (!test::make_media_with_ffmpeg(file, arguments)) return {};
        return test::probe_media_item(file).value_or(types::MediaItem{});
    }
    static std::string dims(const fs::path& png) {
        return test::shell_output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                  test::shell_quote(png.string()))
            .value_or("");
    }
    test::ScratchDir scratch_{"take-frames"};
};

TEST_F(TakeFramesTest, EightPicturesAtTheCentresOfEightSlicesNoLargerThan1024) {
    auto take = made("take.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(take.file_path.empty()) << "ffmpeg could not make the take";
    const fs::path folder = scratch_.path() / "frames" / "run";
    {
        auto taken = render_frames(mlt::test::real_runtime(), take, folder);
        ASSERT_TRUE(taken) << taken.error().display();
        ASSERT_EQ(taken->frames.size(), 8u);
        EXPECT_EQ(taken->times, (std::vector<double>{0.625, 1.875, 3.125, 4.375, 5.625, 6.875, 8.125, 9.375}));
        EXPECT_EQ(taken->frames[7], folder / "7.png");
        EXPECT_EQ(dims(taken->frames[0]), "1024,576\n");
        EXPECT_EQ(dims(taken->frames[7]), "1024,576\n");
    }
    EXPECT_FALSE(fs::exists(folder)) << "the pictures outlived their owner";
}

TEST_F(TakeFramesTest, TheDisplayWidthCountsThePixelAspectRatio) {
    auto take = made("pal.mp4", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=2 -vf setsar=16/15 -c:v libx264 "
                                "-pix_fmt yuv420p");
    ASSERT_FALSE(take.file_path.empty()) << "ffmpeg could not make the take";
    auto taken = render_frames(mlt::test::real_runtime(), take, scratch_.path() / "pal");
    ASSERT_TRUE(taken) << taken.error().display();
    EXPECT_EQ(dims(taken->frames[3]), "768,576\n");
}

TEST_F(TakeFramesTest, AStillPictureIsTheOnlyPictureAndHasNoTime) {
    for (const char* name : {"/somewhere/still.jpeg", "/somewhere/still.webp", "/somewhere/still.HEIC"}) {
        auto taken = tavik::runtime::block_on(take_frames(nullptr, scratch_.path(), name));
        ASSERT_TRUE(taken) << name;
        EXPECT_EQ(taken->frames, std::vector<fs::path>{name});
        EXPECT_TRUE(taken->times.empty());
        EXPECT_FALSE(taken->folder());
    }
    EXPECT_EQ(picture_times(10).size(), kPictures);
}

}  // namespace
}  // namespace tavik::face_identity::frames
