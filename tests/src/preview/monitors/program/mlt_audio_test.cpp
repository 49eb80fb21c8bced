// Program audio over a scripted graph worker: the options every request
// names, the unconditional stop, the start wait against a busy worker and
// at a zero limit, the stall report without a transaction, and the texts
// of a worker that is gone.

#include "preview/monitors/program/mlt_audio.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "mlt_engine/session/session_manager.hpp"
#include "preview/playback_anchor.hpp"
#include "support/scripted_worker.hpp"
#include "src/commands/metal_preview/program/playback_message.hpp"

namespace tavik::commands::metal_preview::program::mlt_audio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::message;

class ProgramAudioOps : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = mlt_engine::session::MltSessionManager::start_without_audio(
            diagnostics_, mlt_engine::MltSessionKind::ProgramPreview, worker_.entry());
        ASSERT_TRUE(started);
        session_.emplace(std::move(*started));
    }
    void TearDown() override {
        worker_.release();
        session_.reset();
    }

    test::ScriptedWorker worker_;
    mlt_engine::MltDiagnostics diagnostics_;
    std::optional<mlt_engine::session::MltSessionManager> session_;
    const ProgramAudioKey key_{"0f8fad5b-d9cb-469f-a165-70867728950e", 3, 1, false};
};

TEST(ProgramAudioOptions, TheGraphIsTheAudioOnlyCompileOfTheCallersTwoOptions) {
    EXPECT_EQ(program_audio_options(1, false).bytes(), (std::array<std::uint8_t, 6>{1, 1, 0, 1, 0, 1}));
    EXPECT_EQ(program_audio_options(0, true).bytes(), (std::array<std::uint8_t, 6>{0, 1, 1, 1, 0, 1}));
    const auto output = program_audio_output();
    EXPECT_EQ(output.volume, 1.0);
    EXPECT_EQ(output.audio_buffer, 512);
    EXPECT_FALSE(output.audio_driver);
}

TEST_F(ProgramAudioOps, AnUnconditionalStopIsTrueAndEveryOperationReachesTheWorker) {
    EXPECT_EQ(stop_program_audio(*session_, key_, std::nullopt, std::nullopt), Result<bool>(true));
    EXPECT_EQ(stop_program_audio(*session_, key_, 9, 8), Result<bool>(true));
    EXPECT_EQ(prepare_program_audio(*session_, key_, 1.0), Result<bool>(true));
    EXPECT_EQ(begin_program_audio_replacement(*session_, {key_, 9}, 1.0), Result<bool>(true));
    EXPECT_TRUE(activate_program_audio_replacement(*session_, {key_, 9}));
    EXPECT_TRUE(finish_program_audio_replacement(*session_, {key_, 9}, false));
    const auto served = worker_.served();
    EXPECT_EQ(std::count(served.begin(), served.end(), "stopAudio"), 2);
    EXPECT_EQ(std::count(served.begin(), served.end(), "finishAudioReplacement"), 1);
}

TEST_F(ProgramAudioOps, TheStartWaitAnswersFalseAtOnceWithoutTimeAndPollsABusyWorkerToTheDeadline) {
    EXPECT_FALSE(wait_program_audio_started(*session_, {key_, 1}, 0ns, 0.0));
    worker_.hold();
    const auto start = Clock::now();
    EXPECT_FALSE(wait_program_audio_started(*session_, {key_, 1}, 60ms, 0.0));
    EXPECT_GE(Clock::now() - start, 60ms);
    worker_.release();
}

TEST_F(ProgramAudioOps, AStallNeedsThePlaybackTransaction) {
    preview::TimelinePlaybackAnchor anchor;
    anchor.sequence_id = key_.sequence_id;
    auto refused = report_program_audio_stall(*session_, anchor, 3, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message(refused.error()), "MLT audio recovery has no playback transaction");
    anchor.start_token = 4;
    EXPECT_TRUE(report_program_audio_stall(*session_, anchor, 3, 10));
}

TEST_F(ProgramAudioOps, AWorkerThatIsGoneFailsEachOperationWithItsOwnText) {
    worker_.die_at_next_request();
    auto paused = pause_program_audio(*session_, key_);
    ASSERT_FALSE(paused);
    EXPECT_TRUE(message(paused.error()).starts_with("MLT program audio pause failed: ")) << message(paused.error());
    worker_.wait_until_ended();
    auto resumed = resume_program_audio(*session_, key_, 5);
    ASSERT_FALSE(resumed);
    EXPECT_TRUE(message(resumed.error()).starts_with("MLT program audio resume failed: "));
    auto status = program_audio_status_within(*session_, key_, 8ms);
    ASSERT_FALSE(status);
    EXPECT_TRUE(message(status.error()).starts_with("MLT program audio clock failed: "));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_audio
