// The exact-frame decoder against ffmpeg's own decode of the frame whose
// interval holds the time (same scaler, alpha premultiplied here), its times
// against ffprobe's, and the shared cache's rules.

#include "preview/av_decoder.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::preview {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool make_media(const fs::path& out, const std::string& arguments) {
    return test::shell_output("ffmpeg -y -v error " + arguments + " " + test::shell_quote(out.string())).has_value();
}

// ffprobe's presentation times of every frame of the first video stream.
std::vector<double> probe_frame_times(const fs::path& file) {
    const auto text = test::shell_output(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 " +
        test::shell_quote(file.string()));
    std::vector<double> times;
    if (!text) return times;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) times.push_back(std::stod(line));
    }
    return times;
}

class AvDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 23.976 fps with B-frames and a two-second group: most times need
        // the decoder to run on from a key frame.
        b_frames_ = dir_.path() / "b_frames.mp4";
        if (!make_media(b_frames_,
                        "-f lavfi -i testsrc2=size=96x64:rate=24000/1001:duration=3 -c:v libx264 -bf 3 -g 48 "
                        "-pix_fmt yuv420p")) {
            GTEST_SKIP() << "ffmpeg could not make the fixture";
        }
    }

    // ffmpeg's BGRA of the frame presented at `pts`, premultiplied.
    std::optional<std::vector<std::uint8_t>> reference(const fs::path& file, double pts,
                                                       const std::string& filters = {}) {
        const fs::path out = dir_.path() / "reference.bgra";
        std::ostringstream start;
        start.precision(9);
        start << std::max(pts - 0.0001, 0.0);
        if (!test::shell_output("ffmpeg -y -v error -sws_flags bicubic -ss " + start.str() + " -i " +
                                test::shell_quote(file.string()) + (filters.empty() ? "" : " -vf " + filters) +
                                " -frames:v 1 -f rawvideo -pix_fmt bgra " +
                                test::shell_quote(out.string()))) {
            return std::nullopt;
        }
        const std::string bytes = read_all(out);
        std::vector<std::uint8_t> pixels(bytes.begin(), bytes.end());
        premultiply_bgra(pixels);
        return pixels;
    }

    test::ScratchDir dir_{"av-decoder"};
    fs::path b_frames_;
};

TEST_F(AvDecoderTest, TheFrameWhoseIntervalHoldsTheTimeEqualsFfmpegsBytes) {
    const fs::path variable = dir_.path() / "variable_rate.mkv";
    const fs::path rotated = dir_.path() / "rotated.mp4";
    const fs::path alpha = dir_.path() / "alpha.mkv";
    ASSERT_TRUE(make_media(variable,
                           "-f lavfi -i testsrc2=size=80x48:rate=30:duration=3 "
                           "-vf \"setpts='(N+N*N/40)/30/TB'\" -fps_mode passthrough -c:v libx264 -pix_fmt yuv420p"));
    ASSERT_TRUE(make_media(rotated, "-i " + test::shell_quote(b_frames_.string()) +
                                        " -c copy -metadata:s:v:0 rotate=90"));
    ASSERT_TRUE(make_media(alpha,
                           "-f lavfi -i \"testsrc2=size=64x40:rate=10:duration=2,format=yuva420p,"
                           "geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='X*255/W'\" -c:v ffv1"));
    struct Case {
        fs::path file;
        std::uint32_t width, height;
        std::vector<double> times;
    };
    const std::vector<Case> cases = {
        {b_frames_, 96, 64, {0.0, 0.02, 1001.0 / 24000 * 5, 1.01, 1.9, 2.5, 10.0}},
        {variable, 80, 48, {0.0, 0.5, 1.234, 2.0, 4.9, 30.0}},
        {rotated, 64, 96, {0.0, 1.3, 2.9}},
        {alpha, 64, 40, {0.0, 0.55, 1.95}},
    };
    AvDecoder decoder(new_shared_frame_cache(), true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const std::vector<double> pts = probe_frame_times(c.file);
        ASSERT_GT(pts.size(), 3u);
        for (const double t : c.times) {
            SCOPED_TRACE("t=" + std::to_string(t));
            // The last frame presented at or before t (ffprobe rounds to the
            // microsecond); the first one for a time before it.
            std::size_t expected = 0;
            for (std::size_t i = 0; i < pts.size(); ++i) {
                if (pts[i] <= t + 1e-6) expected = i;
            }
            auto frame = decoder.decode_frame_inner(c.file.string(), t, 0);
            ASSERT_TRUE(frame) << frame.error();
            EXPECT_EQ(frame->width, c.width);
            EXPECT_EQ(frame->height, c.height);
            EXPECT_NEAR(frame->actual_secs, pts[expected], 1e-6);
            auto theirs = reference(c.file, pts[expected]);
            ASSERT_TRUE(theirs);
            EXPECT_TRUE(frame->pixels == *theirs) << "bytes differ from ffmpeg's frame at " << pts[expected];
        }
    }
}

// Untagged HD is BT.709 as the settled frame reads it, and untagged SD
// BT.601: a scrub's picture keeps its colours when the monitor settles.
TEST_F(AvDecoderTest, AnUntaggedPictureTakesTheMatrixOfItsSize) {
    struct Case {
        const char* size;
        const char* reference_filters;
    };
    AvDecoder decoder(new_shared_frame_cache(), true);
    for (const Case& c : {Case{"1280x720", "scale=in_color_matrix=bt709"}, Case{"720x576", ""}}) {
        SCOPED_TRACE(c.size);
        const fs::path file = dir_.path() / (std::string("untagged_") + c.size + ".mp4");
        ASSERT_TRUE(make_media(file, std::string("-f lavfi -i color=c=0x3366cc:size=") + c.size +
                                         ":rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p"));
        auto frame = decoder.decode_frame_inner(file.string(), 0.0, 0);
        ASSERT_TRUE(frame) << frame.error();
        const auto matching = reference(file, 0.0, c.reference_filters);
        const auto other = reference(file, 0.0, *c.reference_filters ? "" : "scale=in_color_matrix=bt709");
        ASSERT_TRUE(matching && other);
        EXPECT_TRUE(frame->pixels == *matching);
        EXPECT_FALSE(frame->pixels == *other);
    }
}

TEST_F(AvDecoderTest, ScrubbingFrameByFrameAnswersWhatASeekAnswers) {
    // Forward through a group of pictures and into the next, the same time
    // twice, steps back, and a jump: a decoder that keeps going must show
    // the frames that decoders seeking afresh show.
    const double frame = 1001.0 / 24000;
    std::vector<double> times;
    for (int i = 0; i < 52; ++i) times.push_back(i * frame + (i % 3) * 0.01);
    for (const double t : {52 * frame, 52 * frame, 20 * frame, 19.5 * frame, 70 * frame, 2.9}) times.push_back(t);
    AvDecoder scrubbing(new_shared_frame_cache(), true);
    for (const double t : times) {
        SCOPED_TRACE("t=" + std::to_string(t));
        auto kept = scrubbing.decode_frame_inner(b_frames_.string(), t, 0);
        AvDecoder fresh(new_shared_frame_cache(), true);
        auto sought = fresh.decode_frame_inner(b_frames_.string(), t, 0);
        ASSERT_TRUE(kept && sought);
        EXPECT_EQ(kept->actual_secs, sought->actual_secs);
        EXPECT_TRUE(kept->pixels == sought->pixels);
    }
}

TEST_F(AvDecoderTest, EveryFrameOfATransportStreamIsFoundBySeekingAsByDecodingOn) {
    // A transport stream (time line from 1.4 s) seeks by timestamp to any
    // packet, key frame or not: just before a key frame and inside the last
    // group of pictures a seek alone lands too late or past every key frame.
    const fs::path stream = dir_.path() / "stream.ts";
    ASSERT_TRUE(make_media(stream,
                           "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -c:v libx264 -bf 3 -g 12 "
                           "-pix_fmt yuv420p"));
    const std::vector<double> pts = probe_frame_times(stream);
    ASSERT_GT(pts.size(), 40u);
    AvDecoder decoding_on(new_shared_frame_cache(), true);
    for (std::size_t k = 0; k < pts.size(); ++k) {
        const double t = pts[k] + 0.012;
        SCOPED_TRACE("frame " + std::to_string(k) + " t=" + std::to_string(t));
        auto kept = decoding_on.decode_frame_inner(stream.string(), t, 0);
        AvDecoder fresh(new_shared_frame_cache(), true);
        auto sought = fresh.decode_frame_inner(stream.string(), t, 0);
        ASSERT_TRUE(kept) << kept.error();
        ASSERT_TRUE(sought) << sought.error();
        EXPECT_NEAR(kept->actual_secs, pts[k], 1e-6);
        EXPECT_NEAR(sought->actual_secs, pts[k], 1e-6);
        EXPECT_TRUE(kept->pixels == sought->pixels);
    }
    // Past the end the last frame answers, before the start the first.
    AvDecoder fresh(new_shared_frame_cache(), true);
    for (const auto& [t, expected] : {std::pair{pts.back() + 5.0, pts.back()}, std::pair{0.0, pts.front()}}) {
        auto frame = fresh.decode_frame_inner(stream.string(), t, 0);
        ASSERT_TRUE(frame) << "t=" << t << ": " << frame.error();
        EXPECT_NEAR(frame->actual_secs, expected, 1e-6) << "t=" << t;
    }
}

TEST_F(AvDecoderTest, AFileWithoutVideoMissingOrNotAFileIsAnErrorAndNothingIsCached) {
    const fs::path sound = dir_.path() / "sound.wav";
    ASSERT_TRUE(make_media(sound, "-f lavfi -i sine=duration=0.2"));
    // A pipe nobody writes to would block the open for ever.
    const fs::path pipe = dir_.path() / "pipe.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    AvDecoder decoder(new_shared_frame_cache(), false);
    for (const fs::path& file : {sound, dir_.path() / "missing.mp4", pipe, dir_.path()}) {
        SCOPED_TRACE(file.filename().string());
        auto frame = decoder.decode_frame_inner(file.string(), 0.1, 0.1);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().kind(), MetalPreviewError::Kind::MetalLayer);
        EXPECT_TRUE(frame.error().to_string().starts_with("failed to create Metal layer: frame decode failed: "))
            << frame.error();
    }
    EXPECT_EQ(decoder.frame_cache()->size(), 0u);
}

TEST_F(AvDecoderTest, CacheHitsFollowTheDecodersExactness) {
    const std::string path = b_frames_.string();
    // Not exact: the same index is served from the cache whatever its time.
    AvDecoder loose(new_shared_frame_cache(), false);
    ASSERT_TRUE(loose.decode_frame_inner(path, 1.001, 1.0 / 30));
    auto again = loose.decode_frame_inner(path, 1.01, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(loose.use_counter(), 1u);

    // Exact with tolerance 0: never from the cache.
    AvDecoder exact(new_shared_frame_cache(), true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(exact.decode_frame_inner(path, 1.001, 0));
    EXPECT_EQ(exact.use_counter(), 3u);
    // Exact with a tolerance the cached frame passes: a hit.
    ASSERT_TRUE(exact.decode_frame_inner(path, 1.001, 1.0 / 30));
    EXPECT_EQ(exact.use_counter(), 3u);
}

TEST_F(AvDecoderTest, AFrameAnsweringTheRequestIsAlsoStoredUnderTheRequestedIndex) {
    const double frame = 1001.0 / 24000;
    // A frame whose own index at 30 fps differs from the index of a time
    // 0.02 s (and 0.04 s) later, both still inside its interval.
    int k = 1;
    while (std::llround(k * frame * 30) == std::llround((k * frame + 0.04) * 30) ||
           std::llround(k * frame * 30) == std::llround((k * frame + 0.02) * 30)) {
        ++k;
    }
    const double pts = k * frame;
    for (const auto& [behind, both] : {std::pair{0.02, true}, std::pair{0.04, false}}) {
        SCOPED_TRACE(behind);
        auto cache = new_shared_frame_cache();
        AvDecoder decoder(cache, true);
        auto decoded = decoder.decode_frame_inner(b_frames_.string(), pts + behind, 1.0 / 30);
        ASSERT_TRUE(decoded);
        EXPECT_NEAR(decoded->actual_secs, pts, 1e-6);
        const std::int64_t own = std::llround(pts * 30);
        const std::int64_t requested = std::llround((pts + behind) * 30);
        EXPECT_TRUE(cache->find({b_frames_.string(), own, DisplayColorSpace::Rec709}));
        EXPECT_EQ(cache->find({b_frames_.string(), requested, DisplayColorSpace::Rec709}).has_value(), both);
        EXPECT_EQ(cache->size(), both ? 2u : 1u);
    }
}

TEST_F(AvDecoderTest, TheLeastRecentlyUsedFileClosesAtTheLimitAndInvalidateEmptiesTheSharedCache) {
    std::vector<std::string> files;
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
        fs::copy_file(b_frames_, dir_.path() / name);
        files.push_back((dir_.path() / name).string());
    }
    auto cache = new_shared_frame_cache();
    AvDecoder decoder(cache, true);
    AvDecoder other(cache, true);
    decoder.set_max_generators(2);
    ASSERT_TRUE(decoder.decode_frame_inner(files[0], 0.5, 0));
    ASSERT_TRUE(decoder.decode_frame_inner(files[1], 0.5, 0));
    ASSERT_TRUE(decoder.decode_frame_inner(files[0], 0.7, 0));  // a is now the more recent
    ASSERT_TRUE(decoder.decode_frame_inner(files[2], 0.5, 0));
    EXPECT_EQ(decoder.open_files(), 2u);
    EXPECT_TRUE(decoder.has_open_file(files[0]));
    EXPECT_FALSE(decoder.has_open_file(files[1]));
    EXPECT_TRUE(decoder.has_open_file(files[2]));

    ASSERT_TRUE(other.decode_frame_inner(files[1], 2.0, 0));
    EXPECT_GT(cache->size(), 0u);
    decoder.invalidate();
    EXPECT_EQ(cache->size(), 0u);
    EXPECT_EQ(cache->pixel_bytes(), 0u);
    EXPECT_EQ(decoder.open_files(), 0u);
    EXPECT_EQ(other.open_files(), 1u);
}

DecodedFrame frame_of(std::size_t bytes) { return {std::vector<std::uint8_t>(bytes, 7), 0, 1, 1}; }

TEST(AvFrameCache, StoringIntoAFullCacheDropsTheFramesFarthestInIndexFirst) {
    const auto key = [](std::int64_t i, DisplayColorSpace space = DisplayColorSpace::Rec709) {
        return FrameCacheKey{"a", i, space};
    };
    AvFrameCache cache;
    for (std::int64_t i = 0; i < 60; ++i) cache.store(key(i), frame_of(4));
    EXPECT_EQ(cache.size(), 60u);
    // Brought to 59 before the store: of 0 and 59, 0 is the farther from 40.
    cache.store(key(40, DisplayColorSpace::Srgb), frame_of(4));
    EXPECT_EQ(cache.size(), 60u);
    EXPECT_FALSE(cache.find(key(0)));
    EXPECT_TRUE(cache.find(key(1)));
    EXPECT_TRUE(cache.find(key(59)));
    EXPECT_TRUE(cache.find(key(40, DisplayColorSpace::Srgb)));
    EXPECT_TRUE(cache.find(key(40)));
    EXPECT_FALSE(cache.find(key(41, DisplayColorSpace::Srgb))) << "the display space is part of the key";

    // Equal distances: the entry stored first goes.
    AvFrameCache ties;
    for (std::int64_t i = 0; i < 59; ++i) ties.store(key(i), frame_of(4));
    ties.store(key(118), frame_of(4));
    ties.store(key(59), frame_of(4));
    EXPECT_FALSE(ties.find(key(0)));
    EXPECT_TRUE(ties.find(key(118)));

    // 256 MiB of pixels make room as well, with fewer entries.
    AvFrameCache big;
    for (std::int64_t i : {10, 30}) big.store(key(i), frame_of(std::size_t{1} << 27));
    big.store(key(20), frame_of(8));
    EXPECT_FALSE(big.find(key(10)));
    EXPECT_EQ(big.size(), 2u);
    EXPECT_EQ(big.pixel_bytes(), (std::uint64_t{1} << 27) + 8);

    // The same key is replaced, not stored twice.
    big.store(key(20), frame_of(16));
    EXPECT_EQ(big.size(), 2u);
    EXPECT_EQ(big.find(key(20))->pixels.size(), 16u);
}

TEST(AvFrameTime, AcceptanceNeedsAPositiveFiniteToleranceAndAFrameJustBehind) {
    const double nan = std::nan("");
    struct Case {
        double requested, actual, tolerance;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{1.0, 1.0, 0.04, true},
                                           {1.0, 0.97, 0.04, true},
                                           {1.0, 0.96, 0.04, false},
                                           {1.0, 1.000005, 0.04, true},
                                           {1.0, 1.0001, 0.04, false},
                                           {1.0, 1.0, 0.0, false},
                                           {1.0, 1.0, -1.0, false},
                                           {1.0, 1.0, INFINITY, false},
                                           {1.0, 1.0, nan, false},
                                           {1.0, nan, 0.04, false}}) {
        EXPECT_EQ(accepts_frame_time(c.requested, c.actual, c.tolerance), c.accepted)
            << c.requested << " " << c.actual << " " << c.tolerance;
    }
}

}  // namespace
}  // namespace tavik::preview
