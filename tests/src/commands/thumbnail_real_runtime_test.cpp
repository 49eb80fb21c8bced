// Thumbnails of a clip that shows its frame numbers, through the real MLT
// thumbnail session: accurate thumbnails are the exact frame of their time,
// fast ones lie inside the direct decode's tolerance, and strips fall back
// to the session while a direct decode is stuck.

#include "commands/thumbnail.hpp"

#include <cmath>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "commands/thumbnail_limits.hpp"
#include "commands/thumbnail_strip.hpp"
#include "mlt_engine/thumbnail_session.hpp"
#include "src/commands/numbered_clip.hpp"
#include "src/commands/png_readback.hpp"
#include "src/mlt_engine/media_worker_fixture.hpp"

namespace tavik::commands::thumbnail {
namespace {

using namespace mlt_engine::testing;

class ThumbnailRealRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test_folder();
        mlt_engine::MediaWorkerOptions options;
        options.indexes = indexes_.get();
        options.background_priority = false;
        auto started = mlt_engine::start_thumbnail_session(mlt::test::real_runtime(), diagnostics_, std::move(options));
        ASSERT_TRUE(started) << started.error().message();
        sessions_ = std::make_shared<mlt_engine::session::MltThumbnailSessionManager>(std::move(*started));
    }
    void TearDown() override {
        sessions_.reset();
        indexes_->wait_for_background();
    }
    // The frame number the PNG's centre shows; -1 when it cannot be read.
    long shown_frame(const std::vector<std::uint8_t>& png) {
        const auto read = test::read_png(folder_, png);
        if (!read) return -1;
        return test::numbered_frame_of_green(read->at(read->width / 2, read->height / 2)[1]);
    }

    std::filesystem::path folder_;
    mlt_engine::MltDiagnostics diagnostics_;
    std::unique_ptr<mlt_engine::ProbeScheduler> indexes_ = private_indexes();
    SharedThumbnailSessions sessions_;
    runtime::AsyncSemaphore callers_{4};
};

TEST_F(ThumbnailRealRuntime, AccurateThumbnailsAreExactAndFastOnesInsideTheirTolerance) {
    const auto clip = folder_ / "numbered.mp4";
    ASSERT_TRUE(test::make_numbered_clip(clip, 4.0));
    auto media = test::probe_media_item(clip);
    ASSERT_TRUE(media);
    media->id = utils::Uuid::v4();
    for (const long frame : {0L, 13L, 25L, 59L, 99L}) {
        const double time = double(frame) / test::kNumberedFps;
        SCOPED_TRACE(time);
        auto accurate = runtime::block_on(extract_thumbnail_png_accurate(*media, time, callers_, sessions_, 64, 36));
        ASSERT_TRUE(accurate) << accurate.error().to_string();
        EXPECT_EQ(shown_frame(*accurate), frame);

        ThumbnailExtraction request{*media, time, 64, 36, ThumbnailDecodePath::Fast, ThumbnailRenderMode::Timeline};
        auto fast = runtime::block_on(extract_thumbnail_png_inner(std::move(request), callers_, sessions_));
        ASSERT_TRUE(fast) << fast.error().to_string();
        const long shown = shown_frame(*fast);
        EXPECT_LE(std::abs(double(shown) / test::kNumberedFps - time), kAvTimeTolerance + 1e-6) << shown;
    }
    EXPECT_EQ(MLT_THUMBNAIL_LANE.available_permits(), 1u);
}

// While an earlier direct decode is still stuck no new one starts: the
// strip is rendered by the MLT session one cell at a time, each the frame
// at (or just before) its slot's centre.
TEST_F(ThumbnailRealRuntime, WhileADirectDecodeIsStuckTheStripComesFromTheSession) {
    const auto clip = folder_ / "numbered.mp4";
    ASSERT_TRUE(test::make_numbered_clip(clip, 4.0));
    auto media = test::probe_media_item(clip);
    ASSERT_TRUE(media);
    media->id = utils::Uuid::v4();
    std::optional<std::vector<std::uint8_t>> png;
    {
        OverdueDecode stuck(av_decode_stalls());
        auto made = runtime::block_on(extract_thumbnail_strip_png(*media, callers_, sessions_, 4, 32));
        ASSERT_TRUE(made) << made.error().to_string();
        png = std::move(*made);
    }
    const auto read = test::read_png(folder_, *png);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 128u);
    EXPECT_EQ(read->height, 18u);
    for (std::uint32_t cell = 0; cell < 4; ++cell) {
        const double centre = (cell + 0.5) * media->media_info.duration / 4;
        const long shown = test::numbered_frame_of_green(read->at(cell * 32 + 16, 9)[1]);
        EXPECT_LE(centre * test::kNumberedFps - double(shown), 1.0 + 1e-6) << "cell " << cell << " shows " << shown;
        EXPECT_GE(centre * test::kNumberedFps - double(shown), -1e-6) << "cell " << cell << " shows " << shown;
    }
}

}  // namespace
}  // namespace tavik::commands::thumbnail
