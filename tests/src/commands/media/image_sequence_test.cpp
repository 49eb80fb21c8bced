// Numbered frames: what counts as one, which runs the disk holds for the
// given paths, the cached movie's name and when it is stale, and the frame
// size the encoder is given. The render itself is tested on the real MLT
// runtime (commands/image_sequence_real_runtime_test).

#include "commands/media/image_sequence.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::commands::media::image_sequence {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(SplitNumbered, ReadsPrefixNumberWidthAndExtension) {
    struct Case {
        std::string path;
        std::optional<NumberedFrame> frame;
    };
    const std::vector<Case> cases = {
        {"/f/shot_0007.png", NumberedFrame{"shot_", "png", "png", 7, 4}},
        {"/f/SHOT_0001.PNG", NumberedFrame{"SHOT_", "png", "PNG", 1, 4}},
        {"/f/0001.exr", NumberedFrame{"", "exr", "exr", 1, 4}},
        {"/f/a.b12.webp", NumberedFrame{"a.b", "webp", "webp", 12, 2}},
        {"/f/000000000000000000000000042.tif", NumberedFrame{"", "tif", "tif", 42, 27}},
        {"/f/18446744073709551615.dpx", NumberedFrame{"", "dpx", "dpx", 18446744073709551615u, 20}},
        {"/f/999999999999999999999.png", std::nullopt},  // past 64 bits
        {"/f/18446744073709551616.png", std::nullopt},
        {"/f/clip.mov", std::nullopt},
        {"/f/clip0001.mov", std::nullopt},
        {"/f/frame.png", std::nullopt},
        {"/f/12.png.txt", std::nullopt},
        {"/f/.0001", std::nullopt},
        {"/f/0001", std::nullopt},
        {"/f/x\xff"
         "1.png",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split_numbered(c.path), c.frame) << c.path;
}

TEST(SequenceMoviePath, SitsInSequencesBesideTheFrames) {
    struct Case {
        std::string first;
        std::uint32_t count;
        std::string movie;
    };
    const std::vector<Case> cases = {
        {"/f/shot_0001.png", 240, "/f/_sequences/shot.0001-0240.png.mov"},
        {"/f/0001.png", 3, "/f/_sequences/sequence.0001-0003.png.mov"},
        {"/f/take-._0098.JPG", 5, "/f/_sequences/take.0098-0102.jpg.mov"},
        {"/f/a9.png", 2, "/f/_sequences/a.9-10.png.mov"},
        {"/f/a_01.png", 0, "/f/_sequences/a.01-01.png.mov"},
    };
    for (const auto& c : cases) {
        const auto frame = split_numbered(c.first);
        ASSERT_TRUE(frame) << c.first;
        EXPECT_EQ(sequence_movie_path(c.first, *frame, c.count), fs::path(c.movie)) << c.first;
    }
}

class DetectSequences : public ::testing::Test {
protected:
    std::string frame(const std::string& name) { return (dir_ / name).string(); }
    test::ScratchDir scratch_{"image-sequences"};
    fs::path dir_ = scratch_.path() / "frames";
};

TEST_F(DetectSequences, FindsEachRunOnceAndGathersItsMembers) {
    for (int n = 1; n <= 12; ++n) touch(dir_ / ("a_" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".png"));
    touch(dir_ / "lone_0005.png");
    touch(dir_ / "0001.png");
    touch(dir_ / "0002.png");
    touch(dir_ / "b_9.tga");
    touch(dir_ / "b_10.tga");  // grows past the width
    touch(dir_ / "clip.mov");

    const auto found = detect_sequences({frame("a_0007.png"), frame("lone_0005.png"), frame("clip.mov"),
                                         frame("a_0003.png"), frame("0002.png"), frame("b_9.tga"), "a_0001.png"});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (ImageSequenceCandidate{frame("a_0001.png"), 12, "a_[0001-0012].png",
                                                {frame("a_0007.png"), frame("a_0003.png")}}));
    EXPECT_EQ(found[1], (ImageSequenceCandidate{frame("0001.png"), 2, "[0001-0002].png", {frame("0002.png")}}));
    EXPECT_EQ(found[2], (ImageSequenceCandidate{frame("b_9.tga"), 2, "b_[9-10].tga", {frame("b_9.tga")}}));

    const std::string json = json::to_text(found[1]).value();
    EXPECT_EQ(json, "{\"first_path\":\"" + frame("0001.png") +
                        "\",\"frame_count\":2,\"display_name\":\"[0001-0002].png\",\"member_paths\":[\"" +
                        frame("0002.png") + "\"]}");
}

// The file system is case-sensitive: the run is looked up under the
// extension as the files spell it, while the names shown use lower case.
TEST_F(DetectSequences, AnUpperCaseRunIsFoundUnderItsOwnSpelling) {
    for (const char* name : {"SHOT_0001.PNG", "SHOT_0002.PNG", "SHOT_0003.PNG"}) touch(dir_ / name);
    const auto found = detect_sequences({frame("SHOT_0002.PNG")});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first_path, frame("SHOT_0001.PNG"));
    EXPECT_EQ(found[0].frame_count, 3u);
    EXPECT_EQ(found[0].display_name, "SHOT_[0001-0003].png");
    const auto parts = split_numbered(found[0].first_path);
    EXPECT_EQ(sequence_movie_path(found[0].first_path, *parts, 3), dir_ / "_sequences/SHOT.0001-0003.png.mov");
}

TEST_F(DetectSequences, StalenessLooksAtTheFirstAndLastFrame) {
    const fs::path first = dir_ / "s_1.png";
    const fs::path last = dir_ / "s_3.png";
    const fs::path movie = dir_ / "_sequences/s.1-3.png.mov";
    touch(first);
    touch(last);
    EXPECT_TRUE(is_stale(first, last, movie));  // no movie yet
    touch(movie);
    const auto t = fs::last_write_time(movie);
    fs::last_write_time(first, t - std::chrono::seconds(10));
    fs::last_write_time(last, t - std::chrono::seconds(10));
    EXPECT_FALSE(is_stale(first, last, movie));
    fs::last_write_time(last, t);
    EXPECT_FALSE(is_stale(first, last, movie));  // equal times are fresh
    fs::last_write_time(last, t + std::chrono::seconds(1));
    EXPECT_TRUE(is_stale(first, last, movie));
    fs::last_write_time(last, t - std::chrono::seconds(10));
    fs::last_write_time(first, t + std::chrono::seconds(1));
    EXPECT_TRUE(is_stale(first, last, movie));
    fs::remove(last);
    EXPECT_TRUE(is_stale(first, last, movie));
}

TEST(FitFrameSize, OddAndTinySidesBecomeEvenAndTheAspectFollows) {
    struct Case {
        std::uint32_t width, height, sar_num, sar_den, dar_num, dar_den;
        std::uint32_t out_width, out_height, out_dar_num, out_dar_den;
    };
    const std::vector<Case> cases = {
        {1921, 1081, 1, 1, 1921, 1081, 1920, 1080, 16, 9},
        {1920, 1080, 1, 1, 16, 9, 1920, 1080, 16, 9},  // unchanged, aspect kept as given
        {3, 1, 1, 1, 3, 1, 2, 2, 1, 1},
        {721, 576, 16, 15, 4, 3, 720, 576, 4, 3},
        {4001, 3000, 4294967295u, 1, 1, 1, 4000, 3000, 4, 3},  // products past 32 bits
    };
    for (const auto& c : cases) {
        mlt::timeline::TimelineSpec spec;
        spec.profile.width = c.width;
        spec.profile.height = c.height;
        spec.profile.sample_aspect_num = c.sar_num;
        spec.profile.sample_aspect_den = c.sar_den;
        spec.profile.display_aspect_num = c.dar_num;
        spec.profile.display_aspect_den = c.dar_den;
        fit_frame_size_to_encoder(spec);
        EXPECT_EQ(spec.profile.width, c.out_width) << c.width;
        EXPECT_EQ(spec.profile.height, c.out_height) << c.width;
        EXPECT_EQ(spec.profile.display_aspect_num, c.out_dar_num) << c.width;
        EXPECT_EQ(spec.profile.display_aspect_den, c.out_dar_den) << c.width;
    }
}

}  // namespace
}  // namespace tavik::commands::media::image_sequence
