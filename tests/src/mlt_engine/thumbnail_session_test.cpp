// The thumbnail worker on the real runtime: batches over the millisecond
// graph, the one source it keeps and when it lets go of it.

#include "mlt_engine/thumbnail_session.hpp"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "src/mlt_engine/media_worker_fixture.hpp"

namespace tavik::mlt_engine {
namespace {

using namespace testing;
using session::FrameSize;

class ThumbnailWorker : public ::testing::Test {
protected:
    void SetUp() override { folder_ = test_folder(); }
    void TearDown() override {
        sessions_.reset();
        indexes_->wait_for_background();
    }
    // The worker with these options; by default it stays at the test's
    // priority, so that a busy machine does not starve it.
    void start(MediaWorkerOptions options = {}) {
        options.clock = clock_;
        options.indexes = indexes_.get();
        options.background_priority = false;
        auto started = start_thumbnail_session(mlt::test::real_runtime(), diagnostics_, std::move(options));
        ASSERT_TRUE(started) << started.error().message();
        sessions_.emplace(std::move(*started));
    }
    session::MediaResult<std::vector<mlt::timeline::BgraFrame>> batch(const types::MediaItem& media,
                                                                      std::vector<double> times,
                                                                      std::uint8_t priority = 0) {
        return sessions_->client().render_frames_inner(media, std::move(times), FrameSize{80, 45}, priority);
    }
    std::uint32_t open() const { return active_sessions(diagnostics_, MltSessionKind::Thumbnail); }

    std::filesystem::path folder_;
    MltDiagnostics diagnostics_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::unique_ptr<ProbeScheduler> indexes_ = private_indexes();
    std::optional<session::MltThumbnailSessionManager> sessions_;
};

TEST_F(ThumbnailWorker, ABatchRendersEveryTimeInOrderAtItsSize) {
    start();
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments());
    const auto frames = answered(batch(media, {0.43, 0.40, 0.44, 60.0}));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].width, 80u);
    EXPECT_EQ(frames[0].height, 45u);
    // Snapped to the presentation time at or before: 0.43 shows 0.40.
    EXPECT_TRUE(same_pixels(frames[0], frames[1]));
    EXPECT_FALSE(same_pixels(frames[0], frames[2]));
    // Past the end, the last presentation time (1.96 s) of the graph.
    EXPECT_EQ(frames[3].frame, 1960u);

    // An empty batch opens the source and answers nothing.
    auto other = make_clip(folder_, "other.mp4", pattern_arguments(1.0));
    EXPECT_TRUE(answered(batch(other, {})).empty());
    EXPECT_EQ(open(), 1u);
}

TEST_F(ThumbnailWorker, AnInvalidTimeFailsTheBatchBeforeAnythingRenders) {
    start();
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments(1.0));
    const std::pair<double, const char*> cases[] = {
        {std::nan(""), "invalid thumbnail time NaN"},
        {-0.5, "invalid thumbnail time -0.5"},
        {INFINITY, "invalid thumbnail time inf"},
    };
    for (const auto& [bad, text] : cases) {
        // The first invalid time is the one reported.
        const auto failed = batch(media, {0.1, bad, -1.0});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code(), "invalidTime");
        EXPECT_EQ(failed.error().message(), text);
    }
    // Nothing was opened, nothing rendered.
    EXPECT_EQ(open(), 0u);
    for (const auto& s : diagnostics_.snapshot().sessions) EXPECT_EQ(s.frame_timing.count, 0u);
    // Negative zero is zero.
    EXPECT_EQ(answered(batch(media, {-0.0})).size(), 1u);
}

TEST_F(ThumbnailWorker, AChangedFileIsRebuiltAndAFailedBuildKeepsTheOpenSource) {
    start();
    auto red = make_clip(folder_, "colour.mp4", colour_arguments("red", 2.0));
    ASSERT_TRUE(reddish(answered(batch(red, {0.5})).at(0)));

    // Replaced on disk behind the same media item: the next batch shows the
    // new file, not the graph still open on the old one.
    replace_file(red.file_path, colour_arguments("blue", 3.0));
    ASSERT_TRUE(bluish(answered(batch(red, {0.5})).at(0)));

    // A second item takes the place of the first; its failing build does not.
    auto offline = make_clip(folder_, "other.mp4", pattern_arguments(1.0));
    offline.is_offline = true;
    const auto failed = batch(offline, {0.1});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "source media \"other.mp4\" is offline");
    EXPECT_EQ(open(), 1u);
    EXPECT_TRUE(bluish(answered(batch(red, {1.0})).at(0)));
}

TEST_F(ThumbnailWorker, ABackgroundBatchGivesWayWhileTheIndexIsUnknown) {
    bool busy = true;
    MediaWorkerOptions options;
    options.give_way = [&busy] { return busy; };
    start(std::move(options));
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments(1.0));
    for (const std::uint8_t priority : {1, 2}) {
        const auto yielded = batch(media, {0.2}, priority);
        ASSERT_FALSE(yielded);
        EXPECT_EQ(yielded.error().message(), "MLT frame render was aborted by its caller");
        EXPECT_EQ(open(), 0u);
    }
    // One someone waits on scans; once the index is known, a background
    // build (another item of the same file) has nothing to give way for.
    EXPECT_EQ(answered(batch(media, {0.2}, 0)).size(), 1u);
    auto twin = media;
    twin.id = utils::Uuid::v4();
    EXPECT_EQ(answered(batch(twin, {0.3}, 2)).size(), 1u);
}

TEST_F(ThumbnailWorker, ACapitalPngKeepsItsTransparency) {
    start();
    auto still = make_clip(folder_, "still.PNG",
                           "-f lavfi -i color=c=red@0.0:size=64x36,format=rgba -frames:v 1 -c:v png -f image2");
    const auto frames = answered(batch(still, {0.0}));
    ASSERT_EQ(frames.size(), 1u);
    // The thumbnail compile has no opaque background under the picture.
    EXPECT_EQ(frames[0].bytes.bytes()[3], 0);
}

TEST_F(ThumbnailWorker, FiveIdleSecondsDropTheSource) {
    start();
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments(1.0));
    ASSERT_TRUE(batch(media, {0.1}));
    EXPECT_EQ(open(), 1u);
    // Each batch starts the five seconds again.
    clock_->advance(std::chrono::milliseconds(4999));
    ASSERT_TRUE(batch(media, {0.2}));
    clock_->advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(open(), 1u);
    clock_->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(eventually([&] { return open() == 0; }));
    // The next batch opens it again.
    ASSERT_TRUE(batch(media, {0.3}));
    EXPECT_EQ(open(), 1u);
}

}  // namespace
}  // namespace tavik::mlt_engine
