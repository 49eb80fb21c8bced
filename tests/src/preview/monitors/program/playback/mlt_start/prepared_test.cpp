// The owners of a start's program audio transaction: every begun
// replacement is finished exactly once, and never before its begin ended.

#include "preview/monitors/program/playback/mlt_start/prepared.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "preview/monitors/program/playback/mlt_start/workers.hpp"
#include "src/commands/metal_preview/program/playback/mlt_start/fake_audio.hpp"

namespace tavik::commands::metal_preview::program::playback::mlt_start {
namespace {

using testing::FakeAudio;

std::string text_of(const TavikError& error) {
    const auto* playback = error.as<error_kind::PlaybackError>();
    return playback ? playback->message : error.to_string();
}

class AudioTransactionOwners : public ::testing::Test {
protected:
    AudioReplacementRequest request(std::uint64_t token = 4) {
        return AudioReplacementRequest{audio, "0f8fad5b-d9cb-469f-a165-70867728950e", 7, token, false, true};
    }
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
};

TEST_F(AudioTransactionOwners, AStageAbandonedWhileBeginningIsGivenUpOnceAfterTheBeginEnded) {
    audio->hold_begin();
    std::future<Result<void>> stage;
    {
        AudioStageCleanup cleanup(request());
        auto completion = cleanup.completion();
        auto req = request();
        stage = std::async(std::launch::async, [req, completion] { return begin_audio_replacement(req, 2.0, completion); });
        ASSERT_TRUE(audio->wait_for("begin 4"));
    }  // the start gives up while the begin still runs
    std::this_thread::yield();
    EXPECT_EQ(audio->count("abort 4"), 0u) << "given up before the begin ended";
    audio->release_begin();
    EXPECT_TRUE(stage.get());
    ASSERT_TRUE(audio->wait_for("abort 4"));
    EXPECT_EQ(audio->count("abort 4"), 1u);
}

TEST_F(AudioTransactionOwners, ADisarmedStageLeavesTheTransactionToThePreparedPlayback) {
    {
        AudioStageCleanup cleanup(request());
        ASSERT_TRUE(begin_audio_replacement(request(), 0, cleanup.completion()));
        EXPECT_TRUE(cleanup.completion()->done.load());
        cleanup.disarm();
    }
    PreparedMltPlayback prepared = PreparedMltPlayback::with_audio(request(), 0, 1);
    ASSERT_TRUE(prepared.activate_audio_now());
    ASSERT_TRUE(prepared.finish_audio_now(true));
    EXPECT_FALSE(prepared.has_audio_transaction());
    EXPECT_EQ(audio->calls(), (std::vector<std::string>{"begin 4", "activate 4", "commit 4"}));

    auto again = prepared.finish_audio_now(true);
    ASSERT_FALSE(again);
    EXPECT_EQ(text_of(again.error()), "MLT audio transaction was already finalized");
    auto activated = prepared.activate_audio_now();
    ASSERT_FALSE(activated);
    EXPECT_EQ(text_of(activated.error()), "MLT audio transaction ownership was lost before activation");
}

TEST_F(AudioTransactionOwners, AFailedCommitKeepsTheTransactionSoItCanStillBeGivenUp) {
    audio->fail_commit = true;
    {
        PreparedMltPlayback prepared = PreparedMltPlayback::with_audio(request(9), 0, 1);
        EXPECT_FALSE(prepared.finish_audio_now(true));
        EXPECT_TRUE(prepared.has_audio_transaction());
        PreparedMltPlayback moved(std::move(prepared));
        EXPECT_FALSE(prepared.has_audio_transaction());
    }  // dropped holding it: given up in the background, once
    ASSERT_TRUE(audio->wait_for("abort 9"));
    EXPECT_EQ(audio->count("abort 9"), 1u);
}

TEST_F(AudioTransactionOwners, WithoutMltAudioEveryStepSucceedsWithoutTheService) {
    PreparedMltPlayback prepared = PreparedMltPlayback::without_audio(7, 3, true, 2);
    EXPECT_TRUE(prepared.activate_audio_now());
    EXPECT_TRUE(prepared.wait_audio_started(std::chrono::milliseconds(1)));
    EXPECT_TRUE(prepared.finish_audio_now(true));
    EXPECT_TRUE(prepared.finish_audio_now(false));
    EXPECT_FALSE(prepared.has_mlt_audio());
    EXPECT_TRUE(audio->calls().empty());
}

TEST(HtmlStartupPreroll, AnyValueOfTheSwitchTurnsItOffEvenEmpty) {
    EXPECT_TRUE(html_startup_preroll_enabled_value(nullptr));
    EXPECT_FALSE(html_startup_preroll_enabled_value(""));
    EXPECT_FALSE(html_startup_preroll_enabled_value("0"));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::mlt_start
