#include "mlt_engine/session/source_playback.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "mlt_engine/session/source_frame.hpp"
#include "mlt_engine/session/time_snap.hpp"

namespace tavik::mlt_engine::session {
namespace {

using namespace std::chrono_literals;

// Sound the test moves by hand.
struct ScriptedAudio : PlaybackAudio {
    struct Script {
        bool playing = true;
        bool at_end = false;
        double position = 0.0;
        std::chrono::duration<double> tail{0.25};
    };
    explicit ScriptedAudio(std::shared_ptr<Script> script) : script(std::move(script)) {}
    bool playing() override { return script->playing; }
    bool at_end() override { return script->at_end; }
    double position_seconds() override { return script->position; }
    std::chrono::duration<double> tail_drain_duration() override { return script->tail; }
    mlt::timeline::audio_meter::AudioLevels levels() override { return {}; }
    std::expected<void, mlt::MltError> output_changed(const mlt::OutputChange&) override { return {}; }
    std::shared_ptr<Script> script;
};

const Instant kStart = std::chrono::steady_clock::now();

TEST(SourcePlayback, SoundThatNeverMovesStartsTheClockAfterTwoSeconds) {
    auto script = std::make_shared<ScriptedAudio::Script>();
    script->position = 3.0;  // never past the start
    auto clock = SourcePlayback::with_audio(std::make_unique<ScriptedAudio>(script), 3.0, kStart);
    EXPECT_FALSE(clock.frame_deadline(3.04));  // shown as soon as ready

    auto waiting = clock.sample_at(10.0, kStart + 1999ms);
    EXPECT_DOUBLE_EQ(waiting.position_seconds, 3.0);
    EXPECT_FALSE(waiting.sampled_at);
    EXPECT_TRUE(clock.waiting_for_audio());

    // The clock starts by itself, anchored at that instant.
    auto started = clock.sample_at(10.0, kStart + 2000ms);
    EXPECT_DOUBLE_EQ(started.position_seconds, 3.0);
    EXPECT_TRUE(started.sampled_at);
    EXPECT_FALSE(clock.waiting_for_audio());
    EXPECT_NEAR(clock.sample_at(10.0, kStart + 2500ms).position_seconds, 3.5, 1e-9);
    EXPECT_EQ(clock.frame_deadline(4.0), kStart + 3000ms);
}

TEST(SourcePlayback, SoundThatMovesStartsTheClockAtOnce) {
    auto script = std::make_shared<ScriptedAudio::Script>();
    auto clock = SourcePlayback::with_audio(std::make_unique<ScriptedAudio>(script), 1.0, kStart);
    script->position = 1.02;
    EXPECT_DOUBLE_EQ(clock.sample_at(5.0, kStart + 300ms).position_seconds, 1.0);
    // From then on the monotonic clock alone drives it.
    script->position = 9.0;
    EXPECT_NEAR(clock.sample_at(5.0, kStart + 400ms).position_seconds, 1.1, 1e-9);
}

TEST(SourcePlayback, WithoutSoundFramesAreDueFromTheStartInstant) {
    auto clock = SourcePlayback::with_audio(nullptr, 2.0, kStart);
    EXPECT_EQ(clock.frame_deadline(2.0), kStart);
    // A frame earlier than the start time is due at once.
    EXPECT_EQ(clock.frame_deadline(1.5), kStart);
    EXPECT_EQ(clock.frame_deadline(2.5), kStart + 500ms);
    EXPECT_FALSE(clock.frame_deadline(1e300));
    auto sample = clock.sample_at(3.0, kStart + 1500ms);
    // The end, earlier than the position, is reported as the position.
    EXPECT_DOUBLE_EQ(sample.position_seconds, 3.0);
    EXPECT_TRUE(sample.ended);
    EXPECT_FALSE(sample.has_audio);
    EXPECT_FALSE(clock.sample_at(3.0, kStart + 500ms).ended);
}

TEST(SourcePlayback, WithSoundItEndsOnlyAfterTheTailHasDrained) {
    auto script = std::make_shared<ScriptedAudio::Script>();
    script->position = 0.1;
    auto clock = SourcePlayback::with_audio(std::make_unique<ScriptedAudio>(script), 0.0, kStart);
    ASSERT_FALSE(clock.sample_at(1.0, kStart).ended);
    // Past the end while the audio still runs: not ended.
    EXPECT_FALSE(clock.sample_at(1.0, kStart + 1200ms).ended);
    script->playing = false;
    EXPECT_FALSE(clock.sample_at(1.0, kStart + 1300ms).ended);  // end reached now
    EXPECT_FALSE(clock.sample_at(1.0, kStart + 1549ms).ended);
    EXPECT_TRUE(clock.sample_at(1.0, kStart + 1550ms).ended);
    // Audio running again clears the end mark.
    script->playing = true;
    EXPECT_FALSE(clock.sample_at(1.0, kStart + 1600ms).ended);
}

TEST(SourceAudioDriver, TakesOnlyValidText) {
    EXPECT_EQ(source_audio_driver(nullptr), std::nullopt);
    EXPECT_EQ(source_audio_driver("pulseaudio"), std::optional<std::string>("pulseaudio"));
    EXPECT_EQ(source_audio_driver("\xff\xfe"), std::nullopt);
}

TEST(TimeSnap, PresentationTimesPickTheFrameAtOrBefore) {
    const std::vector<std::uint32_t> times = {40, 80, 120};
    EXPECT_DOUBLE_EQ(snap_to_presentation(times, 0.1), 0.08);    // between two: the earlier
    EXPECT_DOUBLE_EQ(snap_to_presentation(times, 0.01), 0.04);   // before the first: the first
    EXPECT_DOUBLE_EQ(snap_to_presentation(times, 9.0), 0.12);
    EXPECT_EQ(whole_milliseconds(std::nan("")), 0u);
    EXPECT_EQ(whole_milliseconds(-1.0), 0u);
    EXPECT_EQ(whole_milliseconds(1e12), 4294967295u);
}

TEST(TimeSnap, KeyframeSnappingStaysWithinTwoFrames) {
    const std::vector<std::uint32_t> keyframes = {1000, 5000};
    struct Case {
        double rate;
        double requested;
        double rendered;
    };
    const Case cases[] = {
        {50.0, 2.5, 1.04},             // 1.5 s after a keyframe: two frame durations after it
        {50.0, 1.02, 1.02},            // within the tolerance: as asked
        {1.0, 2.5, 1.08},              // 1 fps: 0.08 s
        {std::nan(""), 2.5, 1.08},     // unknown rate
        {50.0, 0.5, 0.5},              // before the first keyframe: left alone
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(snap_near_keyframe(keyframes, c.rate, c.requested), c.rendered, 1e-12)
            << c.rate << " " << c.requested;
    }
}

TEST(NominalSourceFrame, ClampsToTheLastFrame) {
    EXPECT_EQ(nominal_source_frame(1.0, 25, 1, 100), 25u);
    EXPECT_EQ(nominal_source_frame(0.5, 25, 1, 100), 13u);  // 12.5 rounds half away from zero
    EXPECT_EQ(nominal_source_frame(100.0, 25, 1, 100), 99u);
    EXPECT_EQ(nominal_source_frame(1e12, 25, 1, 100), 99u);
    EXPECT_EQ(nominal_source_frame(3.0, 25, 1, 0), 0u);
    EXPECT_EQ(nominal_source_frame(1.0, 30000, 1001, 100), 30u);
}

}  // namespace
}  // namespace tavik::mlt_engine::session
