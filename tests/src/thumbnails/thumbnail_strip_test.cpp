// Thumbnail strips: the limits checked before any decode, the sample times,
// which road answers (direct decode, MLT frame by frame, the HTML engine),
// the layout of the cells and stepping aside during playback.

#include "thumbnails/thumbnail_strip.hpp"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "mlt_engine/program_activity.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "src/commands/numbered_clip.hpp"
#include "src/commands/png_readback.hpp"
#include "src/thumbnails/thumbnail_fixture.hpp"
#include "support/fake_html_engine.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "utils/log.hpp"

namespace tavik::commands::thumbnail {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedSession;
using Png = std::vector<std::uint8_t>;

std::optional<test::ReadPng> decode_png(const fs::path& dir, const Png& png) { return test::read_png(dir, png); }

class ThumbnailStripTest : public ::testing::Test {
protected:
    void TearDown() override {
        proxy::PROGRAM_REALTIME_ACTIVE.store(false);
        proxy::PROGRAM_PLAYBACK_INTENT_ACTIVE.store(false);
    }

    Result<Png> strip(const types::MediaItem& media, std::uint32_t count, std::uint32_t width) {
        return runtime::block_on(extract_thumbnail_strip_png(media, callers_, sessions_, count, width));
    }
    void expect_all_permits_back() {
        EXPECT_EQ(callers_.available_permits(), 4u);
        EXPECT_EQ(thumbnail_decode_semaphore().available_permits(), thumbnail_decode_permits());
        EXPECT_EQ(REALTIME_THUMBNAIL_LANE.available_permits(), 1u);
        EXPECT_EQ(MLT_THUMBNAIL_LANE.available_permits(), 1u);
    }
    static types::MediaItem item(std::string path, std::uint32_t w, std::uint32_t h, double duration) {
        types::MediaItem media;
        media.file_path = std::move(path);
        media.media_info.width = w;
        media.media_info.height = h;
        media.media_info.duration = duration;
        return media;
    }

    test::ScratchDir dir_{"thumbnail-strip"};
    runtime::AsyncSemaphore callers_{4};
    std::shared_ptr<ScriptedSession> script_ = std::make_shared<ScriptedSession>();
    SharedThumbnailSessions sessions_ = testing::scripted_sessions(script_);
};

TEST(StripGeometry, TimesAreSliceCentresAndCellsKeepTheDisplayShape) {
    EXPECT_EQ(strip_times(1, 10.0), (std::vector<double>{0.0}));
    EXPECT_EQ(strip_times(4, 10.0), (std::vector<double>{1.25, 3.75, 6.25, 8.75}));
    EXPECT_EQ(strip_cell_height(160, 1920, 1080, 1.0), 90u);
    EXPECT_EQ(strip_cell_height(160, 1440, 1080, 4.0 / 3.0), 90u);
    EXPECT_EQ(strip_cell_height(160, 1920, 1080, -1.0), 90u);  // a bad aspect counts as square
    EXPECT_EQ(strip_cell_height(160, 0, 1080, 1.0), 160u);     // no picture: square cells
    EXPECT_EQ(strip_cell_height(1, 1920, 1080, 1.0), 1u);
}

TEST_F(ThumbnailStripTest, LimitsAreCheckedBeforeAnyDecode) {
    const types::MediaItem media = item((dir_.path() / "missing.mp4").string(), 1920, 1080, 10.0);
    struct Case {
        std::uint32_t count, width;
        std::string error;  // "" when accepted
    };
    const Case cases[] = {
        {65, 16, "Edit rejected: thumbnail strip count 65 exceeds 64"},
        {64, 257, "Edit rejected: thumbnail strip dimensions exceed the safe limit"},
        {1, 4097, "Edit rejected: thumbnail dimensions 4097x1 must be within 1..=4096"},
        {4, 0, "Edit rejected: thumbnail dimensions 0x1 must be within 1..=4096"},
        // 4096 wide cells of a portrait picture would be 7282 high.
        {1, 4096, ""},
        {64, 256, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.width));
        const std::size_t before = script_->renders();
        auto png = strip(media, c.count, c.width);
        if (c.error.empty()) {
            ASSERT_TRUE(png) << png.error().to_string();
            EXPECT_FALSE(png->empty());
        } else {
            ASSERT_FALSE(png);
            EXPECT_EQ(png.error().to_string(), c.error);
            EXPECT_EQ(script_->renders(), before);
        }
    }
    types::MediaItem portrait = item(media.file_path, 1080, 1920, 10.0);
    auto tall = strip(portrait, 1, 4096);
    ASSERT_FALSE(tall);
    EXPECT_EQ(tall.error().to_string(), "Edit rejected: thumbnail dimensions 4096x7282 must be within 1..=4096");
    expect_all_permits_back();
}

TEST_F(ThumbnailStripTest, NothingToShowGivesTheEmptyResult) {
    const std::string path = (dir_.path() / "missing.mp4").string();
    for (const types::MediaItem& media : {item(path, 0, 0, 10.0), item(path, 1920, 1080, 0.0)}) {
        auto png = strip(media, 4, 160);
        ASSERT_TRUE(png);
        EXPECT_TRUE(png->empty());
    }
    auto none = strip(item(path, 1920, 1080, 10.0), 0, 160);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(script_->renders(), 0u);
}

TEST_F(ThumbnailStripTest, DuringPlaybackThereIsNoStripAndNoDecode) {
    const types::MediaItem media = item((dir_.path() / "missing.mp4").string(), 1920, 1080, 10.0);
    for (auto* flag : {&proxy::PROGRAM_REALTIME_ACTIVE, &proxy::PROGRAM_PLAYBACK_INTENT_ACTIVE}) {
        flag->store(true);
        log::Capture capture;
        auto png = strip(media, 4, 160);
        flag->store(false);
        ASSERT_TRUE(png);
        EXPECT_TRUE(png->empty());
        EXPECT_EQ(script_->renders(), 0u);
        EXPECT_TRUE(capture.with_message("AV strip decode failed; using the MLT thumbnail session").empty());
    }
    expect_all_permits_back();
}

// The direct decode answers for a video file; each cell is the clip's own
// frame inside its slot.
TEST_F(ThumbnailStripTest, VideoStripsComeFromTheDirectDecodeCellByCell) {
    const fs::path clip = dir_.path() / "numbered.mp4";
    if (!test::make_numbered_clip(clip, 4.0, 64, 36)) GTEST_SKIP() << "ffmpeg could not make the clip";
    auto media = test::probe_media_item(clip);
    ASSERT_TRUE(media);
    auto png = strip(*media, 8, 32);
    ASSERT_TRUE(png) << png.error().to_string();
    EXPECT_EQ(script_->renders(), 0u);
    const auto decoded = decode_png(dir_.path(), *png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 256u);
    EXPECT_EQ(decoded->height, 18u);
    const double slot = media->media_info.duration / 8;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const auto pixel = decoded->at(i * 32 + 16, 9);
        EXPECT_EQ(pixel[3], 255);
        // G of RGBA, read as the frame number.
        const long n = test::numbered_frame_of_green(pixel[1]);
        const double shown = double(n) / test::kNumberedFps;
        const double centre = (i + 0.5) * slot;
        EXPECT_LE(std::abs(shown - centre), slot / 2 + 1e-6) << "cell " << i << " shows frame " << n;
    }
    expect_all_permits_back();
}

// When the direct decode fails the MLT session renders one time at a time
// at the cell size; its deferral and errors are the strip's.
TEST_F(ThumbnailStripTest, TheMltRoadRendersEachTimeAtTheCellSize) {
    const types::MediaItem media = item((dir_.path() / "missing.mp4").string(), 1920, 1080, 10.0);
    log::Capture capture;
    auto png = strip(media, 4, 160);
    ASSERT_TRUE(png) << png.error().to_string();
    EXPECT_EQ(capture.with_message("AV strip decode failed; using the MLT thumbnail session").size(), 1u);
    {
        std::lock_guard lock(script_->mutex);
        EXPECT_EQ(script_->times, (std::vector<double>{1.25, 3.75, 6.25, 8.75}));
        ASSERT_EQ(script_->sizes.size(), 4u);
        EXPECT_EQ(script_->sizes[0].width, 160u);
        EXPECT_EQ(script_->sizes[0].height, 90u);
    }
    const auto decoded = decode_png(dir_.path(), *png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 640u);
    EXPECT_EQ(decoded->height, 90u);

    // Stills skip the direct decode.
    const std::size_t before = script_->renders();
    log::Capture still_capture;
    ASSERT_TRUE(strip(item((dir_.path() / "still.png").string(), 640, 360, 5.0), 2, 64));
    EXPECT_EQ(script_->renders() - before, 2u);
    EXPECT_TRUE(still_capture.with_message("AV strip decode failed; using the MLT thumbnail session").empty());

    struct Case {
        testing::Scripted second;
        std::string expected;  // "" for the empty result
    };
    const Case cases[] = {
        {testing::Scripted::deferred, ""},
        {testing::Scripted::aborted, "RenderAborted"},  // no retry window in the timeline mode
        {testing::Scripted::no_frame, "Internal error: MLT thumbnail strip returned 1 frames, expected 2"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(script_->mutex);
            script_->script = {testing::Scripted::frames, c.second};
        }
        auto answer = strip(media, 2, 64);
        if (c.expected.empty()) {
            ASSERT_TRUE(answer);
            EXPECT_TRUE(answer->empty());
        } else {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().to_string() == c.expected || answer.error().code() == c.expected)
                << answer.error().to_string();
        }
    }
    expect_all_permits_back();
}

// A named pipe that a writer holds open without writing hangs any reader:
// the strip's caller waits no longer than the budget, the MLT road answers,
// and the decode's own deadline ends the read and frees the counter.
TEST_F(ThumbnailStripTest, AStalledSourceFallsBackAfterTheBudget) {
    const fs::path pipe = dir_.path() / "stalled.mov";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // O_RDWR: never waits for a reader
    ASSERT_GE(writer, 0);
    const types::MediaItem media = item(pipe.string(), 320, 180, 2.0);
    const auto start = std::chrono::steady_clock::now();
    auto png = runtime::block_on(
        extract_thumbnail_strip_png(media, callers_, sessions_, 2, 32, std::chrono::milliseconds(300)));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(png) << png.error().to_string();
    EXPECT_FALSE(png->empty());
    EXPECT_EQ(script_->renders(), 2u);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_TRUE(av_decode_stalls().wait_for(0, std::chrono::seconds(5)));
    ::close(writer);
    expect_all_permits_back();
}

TEST_F(ThumbnailStripTest, HtmlCompositionsAreDrawnByTheEngineAtTheirTimeRule) {
    types::MediaItem media = item((dir_.path() / "title.html").string(), 1280, 720, 10.0);
    media.media_info.codec_video = "html-composition";
    {
        // Without an engine there is no strip.
        auto png = strip(media, 2, 64);
        ASSERT_TRUE(png);
        EXPECT_TRUE(png->empty());
    }
    test::FakeHtmlEngine engine({.width = 64, .height = 36});
    std::vector<double> asked;
    engine.renderer().on_render([&](double seconds) { asked.push_back(seconds); });
    auto one = strip(media, 1, 64);
    ASSERT_TRUE(one);
    auto four = strip(media, 4, 64);
    ASSERT_TRUE(four);
    EXPECT_EQ(asked, (std::vector<double>{4.5, 1.25, 3.75, 6.25, 8.75}));
    const auto decoded = decode_png(dir_.path(), *four);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 256u);
    EXPECT_EQ(decoded->height, 36u);
    EXPECT_EQ(script_->renders(), 0u);
}

// Each cell is its frame resampled into place; the ground stays clear
// where a frame is transparent.
TEST(EncodeStrip, LaysFramesOutSideBySideAndRefusesAWrongCount) {
    const std::vector<std::uint8_t> blue = {255, 0, 0, 255};       // BGRA, 1 × 1
    const std::vector<std::uint8_t> clear_red = {0, 0, 255, 0};    // transparent
    const std::vector<std::uint8_t> green(4 * 4 * 4, 0);          // 4 × 4, filled below
    std::vector<std::uint8_t> greens = green;
    for (std::size_t i = 0; i < greens.size(); i += 4) greens[i + 1] = 200, greens[i + 3] = 255;
    const BgraView frames[] = {{blue, 1, 1, 0}, {clear_red, 1, 1, 0}, {greens, 4, 4, 0}};
    auto png = encode_strip(frames, 3, 2, 16, 16, 1.0);
    ASSERT_TRUE(png) << png.error().to_string();
    test::ScratchDir dir("encode-strip");
    const auto decoded = decode_png(dir.path(), *png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 6u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->at(1, 1), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(decoded->at(2, 0)[3], 0);
    EXPECT_EQ(decoded->at(5, 1), (std::array<std::uint8_t, 4>{0, 200, 0, 255}));

    auto short_list = encode_strip(std::span(frames, 2), 3, 2, 16, 16, 1.0);
    ASSERT_FALSE(short_list);
    EXPECT_EQ(short_list.error().to_string(), "Internal error: MLT thumbnail strip returned 2 frames, expected 3");
    const BgraView five[] = {frames[0], frames[0], frames[0], frames[0], frames[0]};
    auto wide = encode_strip(five, 5, 4096, 16, 16, 1.0);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().to_string(), "Edit rejected: thumbnail strip width 20480 exceeds 16384");
}

}  // namespace
}  // namespace tavik::commands::thumbnail
