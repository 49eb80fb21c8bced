// The thumbnail extraction over real files made by ffmpeg: which renderer
// answers, at which size, and how background requests, the box check, the
// stall counter and the MLT retry window behave.

#include "thumbnails/thumbnail.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mlt_engine/program_activity.hpp"
#include "thumbnails/thumbnail_limits.hpp"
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

struct PngFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size ffprobe reads from the PNG, after pngcheck passed it.
std::optional<PngFacts> checked_png(const fs::path& dir, const Png& png) {
    const fs::path file = dir / "out.png";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return std::nullopt;
    std::fwrite(png.data(), 1, png.size(), out);
    std::fclose(out);
    if (!test::shell_output("pngcheck -q " + test::shell_quote(file.string()))) return std::nullopt;
    const std::string w = test::ffprobe_video_entry(file, "width");
    const std::string h = test::ffprobe_video_entry(file, "height");
    if (w.empty() || h.empty()) return std::nullopt;
    return PngFacts{static_cast<std::uint32_t>(std::stoul(w)), static_cast<std::uint32_t>(std::stoul(h))};
}

class ThumbnailExtractionTest : public ::testing::Test {
protected:
    void TearDown() override {
        proxy::PROGRAM_REALTIME_ACTIVE.store(false);
        proxy::PROGRAM_PLAYBACK_INTENT_ACTIVE.store(false);
    }

    // A media item as ffprobe sees the file ffmpeg makes from `arguments`.
    std::optional<types::MediaItem> fixture(const std::string& name, const std::string& arguments) {
        const fs::path file = dir_.path() / name;
        if (!test::make_media_with_ffmpeg(file, arguments)) return std::nullopt;
        return test::probe_media_item(file);
    }

    Result<Png> extract(types::MediaItem media, ThumbnailDecodePath path = ThumbnailDecodePath::Fast,
                        ThumbnailRenderMode mode = ThumbnailRenderMode::Timeline, std::uint32_t box_w = 480,
                        std::uint32_t box_h = 270) {
        ThumbnailExtraction request{std::move(media), 1.0, box_w, box_h, path, mode};
        request.av_decode_budget = budget_;
        return runtime::block_on(extract_thumbnail_png_inner(std::move(request), callers_, sessions_));
    }

    test::ScratchDir dir_{"thumbnail"};
    runtime::AsyncSemaphore callers_{4};
    std::shared_ptr<ScriptedSession> script_ = std::make_shared<ScriptedSession>();
    SharedThumbnailSessions sessions_ = testing::scripted_sessions(script_);
    std::chrono::steady_clock::duration budget_ = kAvDecodeBudget;
};

// The display sizes, from the direct decode for square-pixel video and from
// the MLT road for anamorphic video and stills.
TEST_F(ThumbnailExtractionTest, FixturesGiveTheirDisplaySizesFromTheRightRenderer) {
    struct Case {
        const char* name;
        const char* args;
        PngFacts expected;
        bool through_mlt;
    };
    const Case cases[] = {
        {"hd.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=2 -pix_fmt yuv420p", {480, 270}, false},
        {"portrait.mp4", "-f lavfi -i testsrc2=size=1080x1920:rate=25:duration=2 -pix_fmt yuv420p", {152, 270}, false},
        {"small.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -pix_fmt yuv420p", {320, 180}, false},
        // 1440 × 1080 at 4:3 pixels shows as 1920 × 1080.
        {"anamorphic.mp4",
         "-f lavfi -i testsrc2=size=1440x1080:rate=25:duration=2 -vf setsar=4/3 -pix_fmt yuv420p",
         {480, 270},
         true},
        {"still.png", "-f lavfi -i testsrc2=size=640x360 -frames:v 1", {480, 270}, true},
        // Stored 320 × 180 and shown turned a quarter: 180 × 320, fitted.
        {"rotated.mp4", "", {152, 270}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<types::MediaItem> media;
        if (std::string(c.name) == "rotated.mp4") {
            // Stream copy with a rotate tag: how ffmpeg 5.1 writes a display matrix.
            const fs::path plain = dir_.path() / "small.mp4";
            media = fixture(c.name, "-i " + test::shell_quote(plain.string()) + " -c copy -metadata:s:v:0 rotate=90");
            if (media) {
                EXPECT_EQ(std::abs(media->display_rotation_degrees) % 180, 90);
            }
        } else {
            media = fixture(c.name, c.args);
        }
        if (!media) GTEST_SKIP() << "ffmpeg or ffprobe could not make " << c.name;
        if (std::string(c.name) == "still.png") media->media_info.duration = 0;
        const std::size_t renders_before = script_->renders();
        auto png = extract(*media);
        ASSERT_TRUE(png) << png.error().to_string();
        const auto facts = checked_png(dir_.path(), *png);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->width, c.expected.width);
        EXPECT_EQ(facts->height, c.expected.height);
        EXPECT_EQ(script_->renders() - renders_before, c.through_mlt ? 1u : 0u);
        // Engine-only requests never take the direct decode.
        if (!c.through_mlt) {
            ASSERT_TRUE(extract(*media, ThumbnailDecodePath::Accurate));
            EXPECT_EQ(script_->renders() - renders_before, 1u);
        }
    }
}

TEST_F(ThumbnailExtractionTest, RefusesBoxesOutsideTheLimitsAndAnswersNothingWithoutAPicture) {
    types::MediaItem media;
    media.file_path = "/nowhere/a.mov";
    media.media_info.width = 1920;
    media.media_info.height = 1080;
    for (auto [w, h] : {std::pair{0u, 270u}, {480u, 0u}, {4097u, 270u}}) {
        auto png = extract(media, ThumbnailDecodePath::Fast, ThumbnailRenderMode::Timeline, w, h);
        ASSERT_FALSE(png);
        EXPECT_EQ(png.error().to_string(), "Edit rejected: thumbnail dimensions " + std::to_string(w) + "x" +
                                               std::to_string(h) + " must be within 1..=4096");
    }
    EXPECT_TRUE(extract(media, ThumbnailDecodePath::Fast, ThumbnailRenderMode::Timeline, 4096, 4096));
    media.media_info.width = 0;
    auto none = extract(media);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    media.media_info.width = 1920;
    media.media_info.pixel_aspect_ratio = std::numeric_limits<double>::infinity();  // counts as square
    auto square = extract(media);
    ASSERT_TRUE(square);
    EXPECT_FALSE(square->empty());
}

TEST_F(ThumbnailExtractionTest, BackgroundRequestsStepAsideDuringPlayback) {
    types::MediaItem media;
    media.file_path = "/nowhere/a.png";
    media.media_info.width = 640;
    media.media_info.height = 360;
    proxy::PROGRAM_PLAYBACK_INTENT_ACTIVE.store(true);
    auto skipped = extract(media, ThumbnailDecodePath::Background);
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->empty());
    EXPECT_EQ(script_->renders(), 0u);
    // The realtime lane was taken and given back with the rest.
    EXPECT_EQ(REALTIME_THUMBNAIL_LANE.available_permits(), 1u);
    EXPECT_EQ(callers_.available_permits(), 4u);
    // A normal request goes on, one at a time through the realtime lane.
    auto made = extract(media, ThumbnailDecodePath::Fast);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->empty());
    EXPECT_EQ(script_->renders(), 1u);
}

TEST_F(ThumbnailExtractionTest, TheMltRoadRetriesAbortedRendersOnlyInModeZero) {
    types::MediaItem media;
    media.file_path = "/nowhere/a.png";
    media.media_info.width = 640;
    media.media_info.height = 360;
    {
        std::lock_guard lock(script_->mutex);
        script_->script = {testing::Scripted::aborted, testing::Scripted::aborted};
    }
    auto retried = extract(media, ThumbnailDecodePath::Fast, ThumbnailRenderMode::Accurate);
    ASSERT_TRUE(retried) << retried.error().to_string();
    EXPECT_FALSE(retried->empty());
    EXPECT_EQ(script_->renders(), 3u);

    struct Case {
        testing::Scripted answer;
        std::string expected;  // "" for empty bytes
    };
    const Case cases[] = {
        {testing::Scripted::aborted, "RenderAborted"},
        {testing::Scripted::deferred, ""},
        {testing::Scripted::no_frame, "Internal error: MLT thumbnail returned no frame"},
        {testing::Scripted::failed, "Internal error: MLT thumbnail render failed: "},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(script_->mutex);
            script_->script = {c.answer};
        }
        log::Capture capture;
        const std::size_t before = script_->renders();
        auto png = extract(media, ThumbnailDecodePath::Fast, ThumbnailRenderMode::Timeline);
        EXPECT_EQ(script_->renders() - before, 1u);
        if (c.expected.empty()) {
            ASSERT_TRUE(png);
            EXPECT_TRUE(png->empty());
        } else if (c.expected == "RenderAborted") {
            ASSERT_FALSE(png);
            EXPECT_EQ(png.error().code(), "RenderAborted");
        } else {
            ASSERT_FALSE(png);
            EXPECT_TRUE(png.error().to_string().starts_with(c.expected)) << png.error().to_string();
            EXPECT_FALSE(capture.records().empty());
        }
    }
    EXPECT_EQ(MLT_THUMBNAIL_LANE.available_permits(), 1u);
}

TEST_F(ThumbnailExtractionTest, WithoutRenderSessionsTheMltRoadMakesNoThumbnail) {
    sessions_ = nullptr;
    types::MediaItem media;
    media.file_path = "/nowhere/a.png";
    media.media_info.width = 640;
    media.media_info.height = 360;
    auto png = extract(media);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().to_string(),
              "Internal error: MLT thumbnail render failed: failed to start the MLT thumbnail worker: render sessions "
              "are not running");
}

TEST_F(ThumbnailExtractionTest, HtmlCompositionsAreDrawnByTheEngineAtTheirTimeRule) {
    test::FakeHtmlEngine engine({.width = 64, .height = 36});
    std::vector<double> asked;
    engine.renderer().on_render([&](double seconds) { asked.push_back(seconds); });
    types::MediaItem media;
    media.file_path = (dir_.path() / "title.html").string();
    media.media_info.codec_video = "html-composition";
    media.media_info.width = 1280;
    media.media_info.height = 720;
    media.media_info.duration = 10.0;
    for (double t : {0.0, 1.0}) {
        ThumbnailExtraction request{media, t, 480, 270, ThumbnailDecodePath::Background, ThumbnailRenderMode::Timeline};
        proxy::PROGRAM_REALTIME_ACTIVE.store(true);  // compositions never step aside
        auto png = runtime::block_on(extract_thumbnail_png_inner(std::move(request), callers_, sessions_));
        ASSERT_TRUE(png);
        const auto facts = checked_png(dir_.path(), *png);
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->width, 480u);
        EXPECT_EQ(facts->height, 270u);
    }
    EXPECT_EQ(asked, (std::vector<double>{4.5, 1.0}));
    EXPECT_EQ(script_->renders(), 0u);
}

// A named pipe that a writer holds open without writing hangs any reader.
// With the budget shortened, the request falls back to MLT when the budget
// runs out, and the decode's own deadline ends the read and frees the counter.
TEST_F(ThumbnailExtractionTest, AStalledSourceFallsBackAfterTheBudgetAndIsInterrupted) {
    const fs::path pipe = dir_.path() / "stalled.mov";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);  // O_RDWR: never waits for a reader
    ASSERT_GE(writer, 0);
    types::MediaItem media;
    media.file_path = pipe.string();
    media.media_info.width = 320;
    media.media_info.height = 180;
    media.media_info.duration = 2;
    budget_ = std::chrono::milliseconds(300);
    log::Capture capture;
    const auto start = std::chrono::steady_clock::now();
    auto png = extract(media);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(png) << png.error().to_string();
    EXPECT_FALSE(png->empty());
    EXPECT_EQ(script_->renders(), 1u);
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
    const auto fallbacks = capture.with_message("AV thumbnail decode failed; using MLT");
    ASSERT_EQ(fallbacks.size(), 1u);
    EXPECT_EQ(fallbacks[0].field("path"), pipe.string());
    EXPECT_TRUE(av_decode_stalls().wait_for(0, std::chrono::seconds(5)));
    ::close(writer);
}

}  // namespace
}  // namespace tavik::commands::thumbnail
