// The start sequence against newer requests at each of its steps, failing
// steps and the audio clock choice, with the application's steps replaced.

#include "preview/monitors/program/playback/start/run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "preview/monitors/program/playback/cache/slot.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "src/commands/metal_preview/program/playback/cache/cache_fixture.hpp"
#include "src/commands/metal_preview/program/playback/mlt_start/fake_audio.hpp"

namespace tavik::commands::metal_preview::program::playback::start {
namespace {

using cache::PlaybackFrameCache;
using cache::testing::kSequenceId;
using mlt_start::testing::FakeAudio;

constexpr const char* kSuperseded = "program playback start was superseded by a newer request";

std::string text_of(const TavikError& error) {
    const auto* playback = error.as<error_kind::PlaybackError>();
    return playback ? playback->message : error.to_string();
}

class StartSequence : public ::testing::Test {
protected:
    void SetUp() override {
        preview->scheduler().set_mode(preview::PreviewMode::playback(1));
        steps.ensure_playback_thread = [this] {
            ++threads;
            return Result<void>{};
        };
        steps.program_graph = [this](const std::string&, bool) -> Result<std::uint64_t> {
            at("graph");
            return 7;
        };
        steps.frame_cache = [this](const mlt_start::FrameCacheJob& job) -> Result<std::unique_ptr<PlaybackFrameCache>> {
            at("cache");
            if (cache_error) return std::unexpected(TavikError{error_kind::PlaybackError{"render failed"}});
            if (warming_refused) return std::unique_ptr<PlaybackFrameCache>{};
            return cache::testing::make_cache({.token = job.start_token, .revision = job.revision});
        };
        steps.has_audible_audio = [this](const std::string&) {
            at("audible");
            return audible;
        };
        steps.audio = audio;
        steps.preroll_wait = std::chrono::milliseconds(200);
        audio->on_begin = [this] { at("begin"); };
    }

    // A newer request (a start, prepare or stop) draws its token here.
    void at(const std::string& step) {
        std::lock_guard lock(mutex);
        if (step == overtaken_at) newer = slot->issue_start_token();
    }

    StartRequest request(double at = 2.0, double rate = 1.5) {
        StartRequest r;
        r.sequence_id = kSequenceId;
        r.start_position = at;
        r.rate = rate;
        r.effects = true;
        return r;
    }
    Result<std::uint64_t> start(StartRequest r) { return runtime::block_on(run_with(slot, preview, r, steps)); }
    std::optional<preview::TimelinePlaybackAnchor> anchor() { return preview->playback_anchor().copy(); }
    std::uint64_t epoch() { return preview->scheduler().mode_epoch.load(); }

    std::shared_ptr<cache::PlaybackFrameCacheSlot> slot = std::make_shared<cache::PlaybackFrameCacheSlot>();
    std::shared_ptr<preview::MetalPreviewState> preview = std::make_shared<preview::MetalPreviewState>();
    std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
    StartSteps steps;
    std::mutex mutex;
    std::string overtaken_at;
    std::uint64_t newer = 0;
    int threads = 0;
    bool audible = true;
    bool cache_error = false;
    bool warming_refused = false;
};

TEST_F(StartSequence, ACommittedStartAnswersTheEpochOfTheAnchorItWrote) {
    auto answered = start(request(3.0, -8));
    ASSERT_TRUE(answered) << text_of(answered.error());
    const auto written = anchor();
    ASSERT_TRUE(written);
    EXPECT_EQ(*answered, written->mode_epoch);
    EXPECT_EQ(*answered, epoch());
    EXPECT_EQ(written->start_secs, 3.0);
    EXPECT_EQ(written->rate, -8);
    EXPECT_EQ(written->revision, std::optional<std::uint64_t>(7));
    EXPECT_FALSE(written->audio_clock);
    EXPECT_EQ(slot->published_token(), *written->start_token);
    EXPECT_TRUE(slot->has_cache());
    EXPECT_EQ(threads, 1);
}

TEST_F(StartSequence, RateOneWithAudibleAudioPlaysOnTheMltAudioClock) {
    struct Case {
        double rate;
        bool audible;
        bool audio_clock;
    };
    for (const Case c : {Case{1, true, true}, Case{1.0001, true, false}, Case{1, false, false}}) {
        audible = c.audible;
        auto answered = start(request(0, c.rate));
        ASSERT_TRUE(answered) << text_of(answered.error());
        EXPECT_EQ(anchor()->audio_clock, c.audio_clock) << c.rate << " " << c.audible;
    }
    EXPECT_EQ(audio->count("begin 1"), 1u);
    EXPECT_EQ(audio->count("activate 1"), 1u);
    EXPECT_EQ(audio->count("commit 1"), 1u);
    // The next start (without MLT audio) stopped the audio of the first.
    EXPECT_EQ(audio->count("stop 1->2"), 1u);
}

TEST_F(StartSequence, InvalidRequestsChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double rate;
        double at;
        const char* message;
    };
    const Case cases[] = {
        {8.0001, -1, "program timeline playback rate must be finite, non-zero, and at most 8x, got 8.0001"},
        {0, 1, "program timeline playback rate must be finite, non-zero, and at most 8x, got 0"},
        {nan, 1, "program timeline playback rate must be finite, non-zero, and at most 8x, got NaN"},
        {-inf, 1, "program timeline playback rate must be finite, non-zero, and at most 8x, got -inf"},
        {1, -0.001, "program timeline playback start must be non-negative, got -0.001"},
        {1, inf, "program timeline playback start must be non-negative, got inf"},
    };
    for (const Case& c : cases) {
        auto answered = start(request(c.at, c.rate));
        ASSERT_FALSE(answered);
        EXPECT_EQ(text_of(answered.error()), c.message);
    }
    EXPECT_TRUE(start(request(-0.0, 1)));

    const std::uint64_t before = slot->latest_token();
    preview->scheduler().set_mode(preview::PreviewMode::paused());
    StartRequest stale = request();
    stale.expected_mode_epoch = epoch() + 1;
    auto answered = start(stale);
    ASSERT_FALSE(answered);
    EXPECT_EQ(text_of(answered.error()), "program playback start was superseded by a newer monitor mode");
    answered = start(request());
    ASSERT_FALSE(answered);
    EXPECT_EQ(text_of(answered.error()), "program playback start requires the Program monitor to be in playback mode");
    EXPECT_EQ(slot->latest_token(), before);
    EXPECT_EQ(threads, 1);
}

TEST_F(StartSequence, ANewerRequestAtAnyStepLeavesThePreviousPlaybackInForce) {
    audible = true;
    ASSERT_TRUE(start(request(0, 1)));  // the playback in force, on the MLT audio clock
    const auto previous = anchor();
    const std::uint64_t published = slot->published_token();

    for (const std::string step : {"graph", "cache", "audible", "begin"}) {
        overtaken_at = step;
        const std::uint64_t mine = slot->latest_token() + 1;
        auto answered = start(request(4, 1));
        ASSERT_FALSE(answered) << step;
        EXPECT_EQ(text_of(answered.error()), kSuperseded) << step;
        EXPECT_TRUE(anchor()->same_identity(*previous)) << step;
        EXPECT_EQ(slot->published_token(), published) << step;
        EXPECT_EQ(slot->latest_token(), newer) << step;
        EXPECT_FALSE(slot->has_cache()) << step;
        EXPECT_EQ(audio->count("activate " + std::to_string(mine)), 0u) << step;
        if (step == "begin") {
            ASSERT_TRUE(audio->wait_for("abort " + std::to_string(mine))) << "a begun replacement is given up";
            EXPECT_EQ(audio->count("abort " + std::to_string(mine)), 1u);
        } else {
            EXPECT_EQ(audio->count("begin " + std::to_string(mine)), 0u) << step;
        }
    }
}

TEST_F(StartSequence, AFailedOrRefusedPreparationGivesTheFutureBackToThePlaybackInForce) {
    ASSERT_TRUE(start(request()));
    const std::uint64_t published = slot->published_token();

    warming_refused = true;
    auto answered = start(request());
    ASSERT_FALSE(answered);
    EXPECT_EQ(text_of(answered.error()), kSuperseded);
    EXPECT_EQ(slot->latest_token(), published);

    warming_refused = false;
    cache_error = true;
    answered = start(request());
    ASSERT_FALSE(answered);
    EXPECT_EQ(text_of(answered.error()), "render failed");
    EXPECT_EQ(slot->latest_token(), published);
    EXPECT_EQ(anchor()->start_token, std::optional<std::uint64_t>(published));
}

TEST_F(StartSequence, FailingProgramAudioIsGivenUpAndThePreviousAnchorStays) {
    ASSERT_TRUE(start(request()));
    const auto previous = anchor();
    const std::uint64_t published = slot->published_token();

    audio->fail_begin = true;
    auto answered = start(request(0, 1));
    ASSERT_FALSE(answered);
    EXPECT_EQ(text_of(answered.error()), "begin failed");
    const std::string begun = std::to_string(published + 1);
    ASSERT_TRUE(audio->wait_for("abort " + begun));
    EXPECT_EQ(audio->count("abort " + begun), 1u);

    audio->fail_begin = false;
    audio->fail_activate = true;
    answered = start(request(0, 1));
    ASSERT_FALSE(answered);
    EXPECT_EQ(text_of(answered.error()), "activation failed");
    EXPECT_TRUE(anchor()->same_identity(*previous));
    EXPECT_EQ(slot->published_token(), published);
    EXPECT_EQ(slot->latest_token(), published);
    EXPECT_FALSE(slot->has_cache());
}

TEST_F(StartSequence, APreviousAudioThatNoLongerOwnsThePlaybackFailsTheHandOver) {
    ASSERT_TRUE(start(request(0, 1)));
    const auto previous = anchor();
    ASSERT_TRUE(previous->audio_clock);
    audio->stop_answer = false;
    auto answered = start(request(5, 2));
    ASSERT_FALSE(answered);
    EXPECT_NE(text_of(answered.error()).find("no longer owns the previous playback"), std::string::npos);
    EXPECT_EQ(anchor()->start_token, previous->start_token);
    EXPECT_EQ(anchor()->start_secs, previous->start_secs);
}

TEST_F(StartSequence, APreGradeStartPlaysWithoutTheCompareSplit) {
    for (const bool pregrade : {true, false}) {
        StartRequest r = request();
        r.compare_split = 0.5F;
        r.pregrade = pregrade;
        ASSERT_TRUE(start(r));
        EXPECT_EQ(anchor()->compare_split.has_value(), !pregrade);
        EXPECT_EQ(anchor()->pre_grade, pregrade);
    }
}

TEST_F(StartSequence, AStartWaitsOnlyForAPreparationOfItsOwnStartAndAtMostForTheDeadline) {
    slot->begin_preroll(99, 10.0);  // never ends
    struct Case {
        double at;
        bool waits;
    };
    for (const Case c : {Case{10.4, true}, Case{10.6, false}}) {
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(start(request(c.at)));
        const auto waited = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(waited >= steps.preroll_wait, c.waits) << c.at;
    }
    slot->end_preroll(99);
}

TEST_F(StartSequence, ARequestGenerationBelowTheLatestIsRefused) {
    ASSERT_TRUE(runtime::block_on(slot->issue_start_token_for_generation(5)));
    StartRequest r = request();
    r.request_generation = 3;
    auto answered = start(r);
    ASSERT_FALSE(answered);
    EXPECT_EQ(text_of(answered.error()), kSuperseded);
    r.request_generation = 6;
    EXPECT_TRUE(start(r));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::start
