// What a start writes when it takes effect: the start anchor, its restore,
// and the two commit transactions against newer requests and failing audio.

#include "preview/monitors/program/playback/cache/start_commit.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "preview/metal_preview_state.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {
namespace {

TavikError failure(const char* text) { return TavikError{error_kind::PlaybackError{text}}; }

struct FakeAudio final : AudioStartCommit {
    Result<void> activate_audio_now() override {
        calls.push_back("activate");
        if (fail_activate) return std::unexpected(failure("activation failed"));
        return {};
    }
    bool has_audio_transaction() const override { return true; }
    bool wait_audio_started(std::chrono::milliseconds) override { return true; }
    Result<void> finish_audio_now(bool commit) override {
        calls.push_back(commit ? "commit" : "abort");
        if (commit && fail_commit) return std::unexpected(failure("commit failed"));
        return {};
    }
    bool fail_activate = false;
    bool fail_commit = false;
    std::vector<std::string> calls;
};

struct FakeStopper final : PreviousAudioStopper {
    Result<bool> stop_transaction(const std::string& sequence_id, std::uint64_t revision, StartToken previous,
                                  bool proxy, bool effects, StartToken next) override {
        asked.push_back(sequence_id + "@" + std::to_string(revision) + " " + std::to_string(previous) + "->" +
                        std::to_string(next) + (proxy ? " proxy" : "") + (effects ? " effects" : ""));
        return answer;
    }
    Result<bool> answer = true;
    std::vector<std::string> asked;
};

class StartCommit : public ::testing::Test {
protected:
    StartToken issue() { return *runtime::block_on(slot.issue_start_token_for_generation(std::nullopt)); }
    std::optional<preview::TimelinePlaybackAnchor> anchor() { return current_anchor(preview); }
    AnchorRequest request(double at) {
        AnchorRequest r;
        r.revision = 7;
        r.sequence_id = "seq";
        r.start_position = at;
        r.rate = 1.5;
        return r;
    }
    // A running playback: token committed without audio.
    StartToken playing(double at) {
        const StartToken token = issue();
        FakeStopper none;
        EXPECT_EQ(commit_published_start_transaction(slot, preview, token, request(at), anchor(), none),
                  CommitOutcome::Committed);
        return token;
    }

    PlaybackFrameCacheSlot slot;
    preview::MetalPreviewState preview;
};

TEST_F(StartCommit, TheAnchorWriteRenewsTheEpochAndSaysWhetherItReanchored) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(write_start_anchor(preview, request(2.0)));
    AnchorRequest split = request(3.25);
    split.compare_split = 1.0f;  // only a split strictly inside the frame is kept
    ASSERT_TRUE(write_start_anchor(preview, split));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[playback_anchor] t=2.000s rate=1.5 reanchor=false\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[playback_anchor] t=3.250s rate=1.5 reanchor=true\n"), std::string::npos) << lines;
    auto now = anchor();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->mode_epoch, preview.scheduler().mode_epoch.load());
    EXPECT_EQ(now->start_secs, 3.25);
    EXPECT_FALSE(now->compare_split.has_value());
    EXPECT_FALSE(now->presented_secs.has_value());
}

TEST_F(StartCommit, ARestoreLeavesAnotherStartsAnchorAlone) {
    const StartToken first = playing(1.0);
    const auto before = anchor();
    const StartToken second = playing(2.0);
    restore_start_anchor(preview, first, before);
    EXPECT_EQ(anchor()->start_token, std::optional<StartToken>(second));
    const std::uint64_t epoch = anchor()->mode_epoch;
    restore_start_anchor(preview, second, before);
    ASSERT_TRUE(anchor().has_value());
    EXPECT_EQ(anchor()->start_token, std::optional<StartToken>(first));
    EXPECT_GT(anchor()->mode_epoch, epoch);  // the restored anchor runs under a fresh epoch
    restore_start_anchor(preview, first, std::nullopt);
    EXPECT_FALSE(anchor().has_value());
}

TEST_F(StartCommit, AnAudioCommitPublishesItsTokenAndClocksOnTheAudio) {
    const StartToken token = issue();
    FakeAudio audio;
    EXPECT_EQ(commit_start_transaction(slot, preview, token, audio, request(4.0)), CommitOutcome::Committed);
    EXPECT_EQ(slot.published_token(), token);
    EXPECT_TRUE(anchor()->audio_clock);
    EXPECT_EQ(anchor()->start_token, std::optional<StartToken>(token));
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"activate", "commit"}));
}

TEST_F(StartCommit, ACommitThatFindsANewerTokenChangesNothing) {
    const StartToken old_start = playing(1.0);
    const StartToken stale = issue();
    (void)issue();
    FakeAudio audio;
    FakeStopper stopper;
    EXPECT_EQ(commit_start_transaction(slot, preview, stale, audio, request(4.0)), CommitOutcome::Superseded);
    EXPECT_EQ(commit_published_start_transaction(slot, preview, stale, request(4.0), anchor(), stopper),
              CommitOutcome::Superseded);
    EXPECT_TRUE(audio.calls.empty());
    EXPECT_TRUE(stopper.asked.empty());
    EXPECT_EQ(slot.published_token(), old_start);
    EXPECT_EQ(anchor()->start_secs, 1.0);
}

TEST_F(StartCommit, FailingAudioLeavesThePreviousAnchorAndPublishedToken) {
    struct Case {
        const char* name;
        bool fail_activate;
        bool fail_commit;
        std::vector<std::string> calls;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"activation fails", true, false, {"activate", "abort"}, "activation failed"},
        {"the commit fails after the anchor was written", false, true, {"activate", "commit", "abort"},
         "commit failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartToken old_start = playing(1.0);
        const std::uint64_t old_epoch = anchor()->mode_epoch;
        const StartToken token = issue();
        FakeAudio audio;
        audio.fail_activate = c.fail_activate;
        audio.fail_commit = c.fail_commit;
        auto outcome = commit_start_transaction(slot, preview, token, audio, request(4.0));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().to_string(), std::string("Playback error: ") + c.error);
        EXPECT_EQ(audio.calls, c.calls);
        EXPECT_EQ(slot.published_token(), old_start);
        ASSERT_TRUE(anchor().has_value());
        EXPECT_EQ(anchor()->start_token, std::optional<StartToken>(old_start));
        EXPECT_EQ(anchor()->start_secs, 1.0);
        if (c.fail_commit) {
            EXPECT_GT(anchor()->mode_epoch, old_epoch);
        }
    }
}

TEST_F(StartCommit, APoisonedAnchorIsNotWrittenAndTheAudioIsAbandoned) {
    const StartToken token = issue();
    preview.playback_anchor().poison_for_test();
    FakeAudio audio;
    EXPECT_EQ(commit_start_transaction(slot, preview, token, audio, request(4.0)), CommitOutcome::NotWritten);
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"activate", "abort"}));
    EXPECT_EQ(slot.published_token(), 0u);
    FakeStopper stopper;
    EXPECT_EQ(commit_published_start_transaction(slot, preview, token, request(4.0), std::nullopt, stopper),
              CommitOutcome::NotWritten);
    EXPECT_EQ(slot.published_token(), 0u);
}

TEST_F(StartCommit, ANonAudioCommitStopsThePreviousAudioOrRollsBack) {
    const StartToken audio_start = issue();
    FakeAudio audio;
    AnchorRequest with_split = request(1.0);
    with_split.compare_split = 0.5f;
    with_split.proxy = true;
    ASSERT_EQ(commit_start_transaction(slot, preview, audio_start, audio, with_split), CommitOutcome::Committed);

    const StartToken refused = issue();
    FakeStopper stopper;
    stopper.answer = false;
    auto outcome = commit_published_start_transaction(slot, preview, refused, request(2.0), anchor(), stopper);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().to_string(),
              "Playback error: MLT audio transaction " + std::to_string(audio_start) +
                  " no longer owns the previous playback");
    EXPECT_EQ(slot.published_token(), audio_start);
    EXPECT_EQ(anchor()->start_token, std::optional<StartToken>(audio_start));

    const StartToken next = issue();
    stopper.answer = true;
    EXPECT_EQ(commit_published_start_transaction(slot, preview, next, request(2.0), anchor(), stopper),
              CommitOutcome::Committed);
    EXPECT_EQ(slot.published_token(), next);
    EXPECT_FALSE(anchor()->audio_clock);
    EXPECT_EQ(stopper.asked.back(),
              "seq@7 " + std::to_string(audio_start) + "->" + std::to_string(next) + " proxy effects");
}

TEST(StopPreviousAudio, OnlyAnAudioClockedAnchorWithItsIdentityIsStopped) {
    FakeStopper stopper;
    EXPECT_TRUE(stop_previous_audio(stopper, std::nullopt, 5).has_value());
    preview::TimelinePlaybackAnchor video_clock;
    EXPECT_TRUE(stop_previous_audio(stopper, video_clock, 5).has_value());
    EXPECT_TRUE(stopper.asked.empty());
    preview::TimelinePlaybackAnchor no_identity;
    no_identity.audio_clock = true;
    no_identity.revision = 3;
    auto refused = stop_previous_audio(stopper, no_identity, 5);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "Playback error: MLT audio anchor is missing its graph or transaction identity");
    stopper.answer = std::unexpected(failure("worker gone"));
    no_identity.start_token = 2;
    auto failed = stop_previous_audio(stopper, no_identity, 5);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_string(), "Playback error: worker gone");
}

TEST_F(StartCommit, ConcurrentCommitsPublishOnlyTheLatestToken) {
    std::vector<StartToken> tokens;
    for (int i = 0; i < 6; ++i) tokens.push_back(issue());
    std::vector<std::future<Result<CommitOutcome>>> commits;
    for (StartToken token : tokens) {
        commits.push_back(std::async(std::launch::async, [&, token] {
            FakeStopper stopper;
            return commit_published_start_transaction(slot, preview, token, request(1.0), std::nullopt, stopper);
        }));
    }
    int committed = 0;
    for (auto& c : commits) {
        auto outcome = c.get();
        ASSERT_TRUE(outcome.has_value());
        if (*outcome == CommitOutcome::Committed) ++committed;
    }
    EXPECT_EQ(committed, 1);
    EXPECT_EQ(slot.published_token(), tokens.back());
    EXPECT_EQ(anchor()->start_token, std::optional<StartToken>(tokens.back()));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache
