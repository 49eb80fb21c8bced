// The direct FFmpeg decode of single frames, against ffmpeg's own decode of
// the same files (autorotation included), and its orientation rules.

#include "thumbnails/thumbnail_av_strip.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include "src/commands/numbered_clip.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::thumbnail {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AvStripTest : public ::testing::Test {
protected:
    // ffmpeg's frame at `seconds`, as BGRA at `width` × `height`.
    std::optional<std::string> reference(const fs::path& file, double seconds, std::uint32_t width, std::uint32_t height) {
        const fs::path out = dir_.path() / "reference.bgra";
        const std::string command = "ffmpeg -y -v error -ss " + std::to_string(seconds) + " -i " +
                                    test::shell_quote(file.string()) + " -frames:v 1 -vf scale=" +
                                    std::to_string(width) + ":" + std::to_string(height) +
                                    ":flags=area+full_chroma_int+accurate_rnd -f rawvideo -pix_fmt bgra " + test::shell_quote(out.string());
        if (!test::shell_output(command)) return std::nullopt;
        return read_all(out);
    }

    test::ScratchDir dir_{"av-strip"};
};

// Mean absolute difference per channel between two BGRA buffers.
double mean_difference(const std::vector<std::uint8_t>& ours, const std::string& theirs) {
    if (ours.size() != theirs.size() || ours.empty()) return 255;
    double total = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) total += std::abs(int(ours[i]) - int(std::uint8_t(theirs[i])));
    return total / double(ours.size());
}

TEST_F(AvStripTest, FramesMatchFfmpegsOwnDecodeTurnedAsTheDisplayMatrixSays) {
    const fs::path plain = dir_.path() / "plain.mp4";
    const fs::path rotated = dir_.path() / "rotated.mp4";
    if (!test::make_media_with_ffmpeg(plain, "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -pix_fmt yuv420p") ||
        !test::make_media_with_ffmpeg(rotated, "-i " + test::shell_quote(plain.string()) +
                                                   " -c copy -metadata:s:v:0 rotate=90")) {
        GTEST_SKIP() << "ffmpeg could not make the fixtures";
    }
    struct Case {
        fs::path file;
        std::uint32_t width, height;
    };
    for (const Case& c : {Case{plain, 320, 180}, Case{rotated, 180, 320}}) {
        SCOPED_TRACE(c.file.filename().string());
        const double times[] = {1.0};
        auto frames = decode_strip_frames(c.file.string(), times, 1000, 1000, 0.25);
        ASSERT_TRUE(frames) << frames.error();
        ASSERT_EQ(frames->size(), 1u);
        const StripFrame& frame = frames->front();
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        // The first picture inside the tolerance, and exactly ffmpeg's there.
        EXPECT_GE(frame.seconds, 0.75 - 1e-9);
        EXPECT_LE(frame.seconds, 1.25 + 1e-9);
        auto theirs = reference(c.file, frame.seconds, c.width, c.height);
        ASSERT_TRUE(theirs);
        EXPECT_LT(mean_difference(frame.bgra, *theirs), 6.0);
    }
    // Fitted into a box, scaled down only, the turn kept.
    const double times[] = {0.5};
    auto small = decode_strip_frames(rotated.string(), times, 90, 90, 0.25);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->front().width, 51u);
    EXPECT_EQ(small->front().height, 90u);
}

// Strips over a clip that shows its frame numbers, keyframes every 12
// frames: each cell lies inside its tolerance, says where it is, and is
// ffmpeg's own frame of that time; without tolerance every frame is exact,
// in whatever order the times come.
TEST_F(AvStripTest, StripFramesLieInsideTheirToleranceAndAreFfmpegsFramesThere) {
    const fs::path clip = dir_.path() / "numbered.mp4";
    if (!test::make_numbered_clip(clip, 4.0)) GTEST_SKIP() << "ffmpeg could not make the clip";
    struct Case {
        const char* name;
        std::vector<double> times;
        double tolerance;
    };
    const Case cases[] = {
        {"eight cells", {0.25, 0.75, 1.25, 1.75, 2.25, 2.75, 3.25, 3.75}, 0.25},
        {"sixty-four cells", {}, 4.0 / 64 / 2},
        {"exact, ascending", {0.0, 0.04, 0.48, 0.52, 1.0, 3.96}, 0.0},
        {"exact, backwards", {3.0, 1.0, 2.0, 0.12}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> times = c.times;
        if (times.empty()) {
            for (int i = 0; i < 64; ++i) times.push_back((i + 0.5) * 4.0 / 64);
        }
        auto frames = decode_strip_frames(clip.string(), times, 64, 36, c.tolerance);
        ASSERT_TRUE(frames) << frames.error();
        ASSERT_EQ(frames->size(), times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            const StripFrame& frame = (*frames)[i];
            const long n = test::numbered_frame(frame.bgra);
            SCOPED_TRACE("time " + std::to_string(times[i]) + ", frame " + std::to_string(n));
            EXPECT_EQ(frame.bgra.size(), std::size_t(frame.width) * frame.height * 4);
            EXPECT_NEAR(frame.seconds, double(n) / test::kNumberedFps, 1e-6);
            if (c.tolerance == 0.0) {
                EXPECT_EQ(n, std::lround(times[i] * test::kNumberedFps));
            } else {
                EXPECT_LE(std::abs(frame.seconds - times[i]), c.tolerance + 1e-6);
            }
        }
    }
    // Against ffmpeg's own decode at the time each cell shows.
    const std::vector<double> times = {0.3, 1.9, 3.5};
    auto frames = decode_strip_frames(clip.string(), times, 64, 36, 0.3);
    ASSERT_TRUE(frames) << frames.error();
    for (const StripFrame& frame : *frames) {
        auto theirs = reference(clip, frame.seconds, 64, 36);
        ASSERT_TRUE(theirs);
        EXPECT_LT(mean_difference(frame.bgra, *theirs), 1.0) << frame.seconds;
    }
}

TEST_F(AvStripTest, NegativeValuesCountAsZeroAndOneFailedTimeFailsTheWholeRequest) {
    const fs::path clip = dir_.path() / "numbered.mp4";
    if (!test::make_numbered_clip(clip, 2.0)) GTEST_SKIP() << "ffmpeg could not make the clip";
    const double before_start[] = {-3.0};
    auto first = decode_strip_frames(clip.string(), before_start, 64, 36, -1.0);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(test::numbered_frame(first->front().bgra), 0);
    const double nan_tolerance[] = {1.0};
    auto exact = decode_strip_frames(clip.string(), nan_tolerance, 64, 36, std::nan(""));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(test::numbered_frame(exact->front().bgra), 25);

    const double third_fails[] = {0.5, 1.0, 10.0, 1.5};
    auto failed = decode_strip_frames(clip.string(), third_fails, 64, 36, 0.1);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("10.000s"), std::string::npos) << failed.error();
}

TEST_F(AvStripTest, FailuresNameTheFileOrTheTime) {
    const fs::path plain = dir_.path() / "short.mp4";
    if (!test::make_media_with_ffmpeg(plain, "-f lavfi -i testsrc2=size=64x36:rate=25:duration=1 -pix_fmt yuv420p")) {
        GTEST_SKIP() << "ffmpeg could not make the fixture";
    }
    const double late[] = {5.0};
    auto past_end = decode_strip_frames(plain.string(), late, 64, 64, 0.25);
    ASSERT_FALSE(past_end);
    EXPECT_NE(past_end.error().find("5.000s"), std::string::npos) << past_end.error();
    const double near_end[] = {1.1};  // the last frame, at 0.96 s, is within 0.25 s
    EXPECT_TRUE(decode_strip_frames(plain.string(), near_end, 64, 64, 0.25));

    const double one[] = {1.0};
    auto missing = decode_strip_frames((dir_.path() / "missing.mp4").string(), one, 64, 64, 0.25);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
    std::ofstream(dir_.path() / "text.mp4") << "not a movie";
    auto garbage = decode_strip_frames((dir_.path() / "text.mp4").string(), one, 64, 64, 0.25);
    ASSERT_FALSE(garbage);
    EXPECT_NE(garbage.error().find("text.mp4"), std::string::npos) << garbage.error();
}

// Matrices as FFmpeg builds them (rotation, then an optional mirror), and
// where the top-left pixel of a 3 × 2 frame ends up.
TEST(Orientation, QuarterTurnsAndMirrorsMoveTheCornerWhereTheMatrixSays) {
    struct Case {
        double degrees;
        bool mirror;
        std::uint32_t width, height;  // of the turned frame
        std::uint32_t corner_x, corner_y;
    };
    const Case cases[] = {
        // av_display_rotation_set turns clockwise: 90° takes the top-left
        // corner to the top right, -90° to the bottom left.
        {0, false, 3, 2, 0, 0},  {90, false, 2, 3, 1, 0}, {180, false, 3, 2, 2, 1},
        {-90, false, 2, 3, 0, 2}, {0, true, 3, 2, 2, 0},   {90, true, 2, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.degrees) + (c.mirror ? " mirrored" : ""));
        std::array<std::int32_t, 9> matrix{};
        av_display_rotation_set(matrix.data(), c.degrees);
        if (c.mirror) av_display_matrix_flip(matrix.data(), 1, 0);
        const Orientation o = orientation_from_display_matrix(matrix);
        StripFrame frame{std::vector<std::uint8_t>(3 * 2 * 4, 0), 3, 2};
        frame.bgra[0] = 255;  // the top-left pixel's blue
        const StripFrame turned = orient_frame(frame, o);
        EXPECT_EQ(turned.width, c.width);
        EXPECT_EQ(turned.height, c.height);
        EXPECT_EQ(turned.bgra[(std::size_t(c.corner_y) * turned.width + c.corner_x) * 4], 255);
    }
    std::array<std::int32_t, 9> slanted{};
    av_display_rotation_set(slanted.data(), 30);
    EXPECT_EQ(orientation_from_display_matrix(slanted), Orientation{});
}

}  // namespace
}  // namespace tavik::commands::thumbnail
