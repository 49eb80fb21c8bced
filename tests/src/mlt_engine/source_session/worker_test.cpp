// The source monitor's worker on the real runtime, over clips ffmpeg makes
// for each test: one open source, stills from the millisecond graph, playback
// at the media's own rate, and its sound metered through SDL's disk driver.

#include "mlt_engine/source_session/worker.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "mlt_engine/session/source_session.hpp"
#include "src/mlt_engine/media_worker_fixture.hpp"

namespace tavik::mlt_engine::source_session {
namespace {

namespace mwe = session::media_worker_error;
using namespace mlt_engine::testing;

class SourceWorker : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test_folder();
        auto started = start(mlt::test::real_runtime(), diagnostics_, {indexes_.get()});
        ASSERT_TRUE(started) << started.error().message();
        sessions_.emplace(std::move(*started));
    }
    void TearDown() override {
        sessions_.reset();
        indexes_->wait_for_background();
    }

    std::filesystem::path folder_;
    MltDiagnostics diagnostics_;
    std::unique_ptr<ProbeScheduler> indexes_ = private_indexes();
    std::optional<session::MltSourceSessionManager> sessions_;
};

TEST_F(SourceWorker, EnsureKeepsOneSourceOpenAndReusesOnlyTheSameItem) {
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments());
    const auto packets = mlt::test::ffprobe_video_packets(media.file_path);
    ASSERT_EQ(packets.size(), 50u);

    const auto first = sessions_->ensure(media);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_FALSE(first->reused);
    EXPECT_EQ(first->duration_frames, 50u);
    EXPECT_EQ(first->presentation_index_bytes, 4u * packets.size());

    // Playing goes on through an Ensure of the identical item.
    ASSERT_TRUE(sessions_->start_playback_with_resume(media.file_path, false, 0.5));
    const auto again = sessions_->ensure(media);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->reused);
    EXPECT_EQ(again->presentation_index_bytes, first->presentation_index_bytes);
    EXPECT_TRUE(sessions_->pull_playback(media.file_path));

    // Any other field rebuilds, and the rebuild stops playback.
    auto described = media;
    described.description = "a changed note";
    const auto rebuilt = sessions_->ensure(described);
    ASSERT_TRUE(rebuilt);
    EXPECT_FALSE(rebuilt->reused);
    const auto pulled = sessions_->pull_playback(media.file_path);
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().message(), "source playback is not running for " + media.file_path);

    // Another file replaces the source; the first one is closed.
    auto other = make_clip(folder_, "other.mp4", pattern_arguments(1.0));
    ASSERT_TRUE(sessions_->ensure(other));
    const auto closed = sessions_->render_frame_at_seconds(media.file_path, 0.2);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "source graph is not compiled for " + media.file_path);

    // A failed Ensure leaves nothing open.
    auto offline = other;
    offline.is_offline = true;
    const auto failed = sessions_->ensure(offline);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), "sourceSpecFailed");
    EXPECT_FALSE(sessions_->render_frame_at_seconds(other.file_path, 0.2));
    EXPECT_EQ(active_sessions(diagnostics_, MltSessionKind::SourceMonitor), 0u);
}

TEST_F(SourceWorker, ARateThatIsReallyATimeBasePlaysAtTheRateTheTimestampsShow) {
    auto media = make_clip(folder_, "pattern.mkv", pattern_arguments());
    // Some containers report their 1 kHz time base as the frame rate.
    media.media_info.fps = 1000.0;
    const auto status = sessions_->ensure(media);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->duration_frames, 50u);
    // Frames are counted at the corrected 25 fps: the last one is 49.
    ASSERT_TRUE(sessions_->start_playback_with_resume(media.file_path, false, 30.0));
    const auto pull = sessions_->pull_playback(media.file_path);
    ASSERT_TRUE(pull && pull->frame);
    EXPECT_EQ(pull->frame->frame, 49u);
}

TEST_F(SourceWorker, StillsShowThePresentationTimeAtOrBefore) {
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments());
    ASSERT_TRUE(sessions_->ensure(media));
    const auto render = [&](double t) { return answered(sessions_->render_frame_at_seconds(media.file_path, t)); };
    // 0.43 s falls between the presentation times 0.40 and 0.44.
    const auto at_040 = render(0.40);
    const auto at_043 = render(0.43);
    const auto at_044 = render(0.44);
    EXPECT_TRUE(same_pixels(at_040, at_043));
    EXPECT_FALSE(same_pixels(at_043, at_044));
    EXPECT_EQ(at_043.width, 160u);
    // Frames are numbered at the media's own rate: 10.75 rounds to 11.
    EXPECT_EQ(at_043.frame, 11u);
    // Past the end: the last frame.
    const auto past = render(60.0);
    EXPECT_EQ(past.frame, 49u);
    EXPECT_TRUE(same_pixels(past, render(1.96)));
}

TEST_F(SourceWorker, RequestsForAnotherFileOrTimeAreRefused) {
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments(1.0));
    const auto before = sessions_->render_frame_at_seconds(media.file_path, 0.0);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().code(), "sourceNotCompiled");
    ASSERT_TRUE(sessions_->ensure(media));

    const std::string other = (folder_ / "other.mp4").string();
    EXPECT_EQ(sessions_->start_playback_with_resume(other, false, 0.0).error().code(), "sourceNotCompiled");
    EXPECT_EQ(sessions_->pull_playback(other).error().code(), "sourceNotCompiled");
    EXPECT_EQ(sessions_->pull_playback(media.file_path).error().code(), "playbackNotStarted");
    // Stopping what is not open is no error.
    const auto stop_other = sessions_->stop_playback(other);
    ASSERT_TRUE(stop_other);
    EXPECT_FALSE(*stop_other);

    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {-1.0, "invalid source playback time -1.0"},
        {std::numeric_limits<double>::infinity(), "invalid source playback time inf"},
        {std::nan(""), "invalid source playback time NaN"},
    };
    for (const auto& c : cases) {
        const auto render = sessions_->render_frame_at_seconds(media.file_path, c.seconds);
        ASSERT_FALSE(render);
        EXPECT_EQ(render.error().message(), c.text);
        const auto started = sessions_->start_playback_with_resume(media.file_path, false, c.seconds);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(), c.text);
    }
    // Negative zero is zero.
    EXPECT_TRUE(sessions_->render_frame_at_seconds(media.file_path, -0.0));
}

TEST_F(SourceWorker, PlaybackRunsAtTheOwnRateAndResumesWhereItStopped) {
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments());
    ASSERT_TRUE(sessions_->ensure(media));

    const auto started = sessions_->start_playback_with_resume(media.file_path, false, 0.5);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(*started, 0.5);
    const auto asked = std::chrono::steady_clock::now();
    const auto pull = sessions_->pull_playback(media.file_path);
    const auto answered_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(pull) << pull.error().message();
    ASSERT_TRUE(pull->frame);
    EXPECT_GE(pull->sample.position_seconds, 0.5);
    EXPECT_FALSE(pull->sample.has_audio);
    EXPECT_FALSE(pull->sample.levels);
    EXPECT_FALSE(pull->sample.ended);
    // Without sound the monotonic clock paces the frames: the next one is due
    // at the next presentation time, at most one frame (40 ms, and half a
    // millisecond of rounding) after the sampled position.
    ASSERT_TRUE(pull->next_deadline);
    EXPECT_GE(*pull->next_deadline, asked - std::chrono::milliseconds(1));
    EXPECT_LE(*pull->next_deadline, answered_at + std::chrono::microseconds(40500));
    EXPECT_EQ(diagnostics_.snapshot().active_audio, 1u);

    const auto stopped = sessions_->stop_playback(media.file_path);
    ASSERT_TRUE(stopped && *stopped);
    const double at = **stopped;
    EXPECT_GE(at, 0.5);
    EXPECT_LE(at, 2.0);
    EXPECT_EQ(diagnostics_.snapshot().active_audio, 0u);
    // Stop after stop answers the stored position again.
    EXPECT_EQ(answered(sessions_->stop_playback(media.file_path)), std::optional<double>(at));

    // A resume takes the stored position once; the next start its own time.
    EXPECT_EQ(answered(sessions_->start_playback_with_resume(media.file_path, true, 0.0)), at);
    EXPECT_EQ(answered(sessions_->start_playback_with_resume(media.file_path, true, 0.25)), 0.25);
}

TEST_F(SourceWorker, AStartPastTheEndHoldsTheLastFrame) {
    auto media = make_clip(folder_, "pattern.mp4", pattern_arguments());
    ASSERT_TRUE(sessions_->ensure(media));
    const auto started = sessions_->start_playback_with_resume(media.file_path, false, 30.0);
    ASSERT_TRUE(started);
    EXPECT_DOUBLE_EQ(*started, media.media_info.duration);

    const auto first = sessions_->pull_playback(media.file_path);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->frame);
    EXPECT_EQ(first->frame->frame, 49u);
    EXPECT_TRUE(first->sample.ended);
    // No later presentation time, so no deadline.
    EXPECT_FALSE(first->next_deadline);
    // The same frame is due again: nothing new is sent.
    const auto second = sessions_->pull_playback(media.file_path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->frame);
    EXPECT_TRUE(second->sample.ended);
}

TEST_F(SourceWorker, PlaybackWithSoundIsMetered) {
    // SDL's disk driver plays into a file of this test instead of a device.
    setenv("TAVIK_MLT_AUDIO_DRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (folder_ / "played.raw").c_str(), 1);
    auto media = make_clip(folder_, "tone.mov",
                           "-f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i "
                           "sine=frequency=1000:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p "
                           "-c:a pcm_s16le -ac 2");
    ASSERT_TRUE(media.media_info.has_audio);
    ASSERT_TRUE(sessions_->ensure(media));
    ASSERT_TRUE(sessions_->start_playback_with_resume(media.file_path, false, 0.0));

    double loudest = -100.0;
    const bool heard = eventually([&] {
        const auto pull = sessions_->pull_playback(media.file_path);
        if (!pull || !pull->sample.levels) return true;  // checked below
        loudest = std::max(loudest, pull->sample.levels->left_peak_db);
        return loudest > -40.0;
    });
    const auto pull = sessions_->pull_playback(media.file_path);
    ASSERT_TRUE(pull) << pull.error().message();
    EXPECT_TRUE(pull->sample.has_audio);
    ASSERT_TRUE(pull->sample.levels);
    EXPECT_TRUE(heard);
    // The sine's peak: 1/8 of full scale, -18 dB.
    EXPECT_NEAR(loudest, -18.1, 3.0);
    ASSERT_TRUE(sessions_->stop_playback(media.file_path));
    unsetenv("TAVIK_MLT_AUDIO_DRIVER");
}

TEST_F(SourceWorker, RequestsAfterTheWorkerEndedAnswerStopped) {
    sessions_.reset();
    // A worker that leaves at once, its queue gone before the caller learns it.
    auto manager = session::MltSourceSessionManager::start_without_audio(
        diagnostics_, [](session::SourceWorkerContext context) {
            auto next = context.requests.receive();
            { auto gone = std::move(context.requests); }
        });
    ASSERT_TRUE(manager);
    types::MediaItem media;
    media.file_path = "/media/a.mov";
    EXPECT_EQ(manager->ensure(media).error().code(), "workerStopped");
    EXPECT_EQ(manager->render_frame_at_seconds(media.file_path, 0.0).error().message(),
              "the MLT source worker stopped unexpectedly");
    EXPECT_FALSE(manager->invalidate());
}

}  // namespace
}  // namespace tavik::mlt_engine::source_session
