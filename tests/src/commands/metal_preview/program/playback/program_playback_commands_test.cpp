// The program playback commands through the dispatcher: their arguments and
// answers, stop and update against stale mode epochs and newer stops, and
// the shared position and preview settings rules.

#include "commands/metal_preview/program/playback/program_playback_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "preview/monitors/program/playback/cache/slot.hpp"
#include "preview/monitors/program/playback/cache/start_commit.hpp"
#include "preview/monitors/program/playback/ops.hpp"
#include "ipc/dispatch.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "src/commands/metal_preview/program/playback/mlt_start/fake_audio.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::commands::metal_preview::program::playback {
namespace {

using nlohmann::json;

constexpr const char* kSequenceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class PlaybackCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        app_.managed().manage(preview_);
        app_.managed().manage(slot_);
    }

    std::string call(std::string command, json args = json::object()) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, r)));
        return ipc::testing::show(r.wait());
    }
    std::string details(const std::string& shown) {
        if (!shown.starts_with("error:")) return "not an error: " + shown;
        const json e = json::parse(shown.substr(6), nullptr, false);
        if (e.is_discarded()) return shown.substr(6);
        return e.is_object() ? e.value("details", "") : e.dump();
    }
    // A playback in force at 4 s (its last presented frame), `rate` 1.
    std::uint64_t playing() {
        cache::AnchorRequest request;
        request.sequence_id = kSequenceId;
        request.start_position = 4;
        request.start_token = slot_->issue_start_token();
        EXPECT_TRUE(cache::write_start_anchor(*preview_, request));
        (void)slot_->exchange_published_token(*request.start_token);
        preview_->playback_anchor().with([](auto& anchor) { anchor->presented_secs = 4.0; });
        return preview_->scheduler().mode_epoch.load();
    }
    json prepare_args(double at, double rate) {
        return {{"sequenceId", kSequenceId}, {"startSecs", at}, {"rate", rate}, {"previewEffectsEnabled", true}};
    }

    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<preview::MetalPreviewState> preview_ = std::make_shared<preview::MetalPreviewState>();
    std::shared_ptr<cache::PlaybackFrameCacheSlot> slot_ = std::make_shared<cache::PlaybackFrameCacheSlot>();
};

TEST_F(PlaybackCommands, StatusWithoutPlaybackAnswersItsKeysInOrder) {
    const std::string shown = call("get_program_playback_status");
    ASSERT_TRUE(shown.starts_with("json:{\"timeSecs\":0")) << shown;
    const json status = json::parse(shown.substr(5));
    std::vector<std::string> keys;
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    // nlohmann sorts its keys; the order is checked on the text.
    std::size_t at = 0;
    for (const char* key : {"timeSecs", "nativeActive", "currentRevision", "modeEpoch", "framesPresented",
                            "lastPresentedRevision", "droppedFrames", "firstPresentMs", "firstNewFrameMs",
                            "worstGapMs", "gapsOver100ms", "deadlineMisses", "worstLatenessMs",
                            "readyQueueUnderruns", "stalls", "stalledMs", "longestStallMs", "ticks"}) {
        const std::size_t found = shown.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in " << shown;
        at = found;
    }
    EXPECT_EQ(keys.size(), 18u);
    EXPECT_EQ(status["nativeActive"], false);
    EXPECT_TRUE(status["lastPresentedRevision"].is_null());
}

TEST_F(PlaybackCommands, StatusIsNativeOnlyForTheCurrentEpochInPlaybackMode) {
    playing();
    EXPECT_EQ(json::parse(call("get_program_playback_status").substr(5))["nativeActive"], false) << "paused";
    preview_->scheduler().set_mode(preview::PreviewMode::playback(1));
    playing();
    const json status = json::parse(call("get_program_playback_status").substr(5));
    EXPECT_EQ(status["nativeActive"], true);
    EXPECT_EQ(status["timeSecs"], 4.0);
    EXPECT_TRUE(native_loop_owns_program_surface(*preview_));
    (void)preview_->scheduler().renew_playback_epoch();
    EXPECT_FALSE(native_loop_owns_program_surface(*preview_));
}

TEST_F(PlaybackCommands, PrepareRefusesBadRatesAndStartsBeforeDrawingAToken) {
    struct Case {
        double at;
        double rate;
        const char* message;
    };
    const Case cases[] = {
        {1, 8.0001, "program timeline playback rate must be finite, non-zero, and at most 8x, got 8.0001"},
        {1, 0, "program timeline playback rate must be finite, non-zero, and at most 8x, got 0"},
        {-1, -9, "program timeline playback rate must be finite, non-zero, and at most 8x, got -9"},
        {-0.001, 1, "program playback preroll must be non-negative, got -0.001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(details(call("prepare_program_playback", prepare_args(c.at, c.rate))), c.message);
    }
    EXPECT_EQ(slot_->latest_token(), 0u);
    // Accepted: the preparation goes on to its token and its graph.
    for (const auto& [at, rate] : {std::pair{-0.0, 8.0}, std::pair{0.0, -8.0}}) {
        const std::string shown = call("prepare_program_playback", prepare_args(at, rate));
        EXPECT_EQ(details(shown).find("rate must be"), std::string::npos) << shown;
        EXPECT_EQ(details(shown).find("must be non-negative"), std::string::npos) << shown;
    }
    EXPECT_EQ(slot_->latest_token(), 2u);
}

TEST_F(PlaybackCommands, PrepareForAnOlderRequestGenerationIsSuperseded) {
    ASSERT_TRUE(runtime::block_on(slot_->issue_start_token_for_generation(5)));
    json args = prepare_args(1, 1);
    args["requestGeneration"] = 3;
    EXPECT_EQ(details(call("prepare_program_playback", args)),
              "program playback preroll was superseded by a newer request");
}

TEST_F(PlaybackCommands, StartRefusesWhileTheMonitorIsNotPlaying) {
    json args = prepare_args(1, 1);
    EXPECT_EQ(details(call("start_program_playback", args)),
              "program playback start requires the Program monitor to be in playback mode");
    args["expectedModeEpoch"] = 999;
    EXPECT_EQ(details(call("start_program_playback", args)),
              "program playback start was superseded by a newer monitor mode");
}

TEST_F(PlaybackCommands, StopWithAStaleEpochLeavesThePlaybackRunning) {
    const std::uint64_t epoch = playing();
    EXPECT_EQ(call("stop_program_playback", {{"expectedModeEpoch", epoch - 1}}), "json:null");
    EXPECT_TRUE(preview_->playback_anchor().copy());
    EXPECT_EQ(call("stop_program_playback"), "json:4.0");
    EXPECT_FALSE(preview_->playback_anchor().copy());
    EXPECT_EQ(slot_->published_token(), 0u);
    EXPECT_EQ(call("stop_program_playback"), "json:null") << "nothing plays any more";
}

TEST_F(PlaybackCommands, AStopWaitingForTheStartLockGivesWayToANewerStop) {
    playing();
    auto start_lock = runtime::block_on(slot_->lock_start(0));  // a start still committing
    const std::uint64_t before = slot_->latest_token();
    ipc::testing::Recorder first;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("stop_program_playback", json::object(), "main", &app_, first)));
    for (int i = 0; i < 2000 && slot_->latest_token() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(slot_->latest_token(), before);
    ipc::testing::Recorder second;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("stop_program_playback", json::object(), "main", &app_, second)));
    EXPECT_EQ(ipc::testing::show(first.wait()), "json:null");
    EXPECT_TRUE(preview_->playback_anchor().copy()) << "nothing stops while the start holds its lock";
    { auto released = std::move(start_lock); }
    EXPECT_EQ(ipc::testing::show(second.wait()), "json:4.0");
    EXPECT_FALSE(preview_->playback_anchor().copy());
}

TEST_F(PlaybackCommands, UpdateWithAnEpochFromBeforeTheLastStartAnswersZero) {
    const std::uint64_t old_epoch = playing();
    playing();
    EXPECT_EQ(call("update_program_playback_preview_settings",
                   {{"previewEffectsEnabled", true}, {"expectedModeEpoch", old_epoch}}),
              "json:0");
    EXPECT_EQ(details(call("update_program_playback_preview_settings", {{"previewEffectsEnabled", true}})).empty(),
              false)
        << "the epoch is required";
}

TEST_F(PlaybackCommands, LayoutPressureNeverMovesBack) {
    EXPECT_EQ(call("pulse_program_playback_layout_pressure", {{"durationMs", 500}}), "json:null");
    const std::uint64_t first = preview_->layout_pressure_until_ms.load();
    EXPECT_GT(first, 500u);
    EXPECT_EQ(call("pulse_program_playback_layout_pressure", {{"durationMs", 100}}), "json:null");
    EXPECT_EQ(preview_->layout_pressure_until_ms.load(), first);
    raise_layout_pressure(*preview_, 10, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(preview_->layout_pressure_until_ms.load(), std::numeric_limits<std::uint64_t>::max()) << "saturates";
}

TEST_F(PlaybackCommands, DiagnosticsWithoutAMonitorOrWindow) {
    const std::string painted = call("render_test_frame", {{"r", 1.0}, {"g", 0.0}, {"b", 0.0}});
    EXPECT_TRUE(painted.starts_with("error:")) << painted;
    EXPECT_EQ(call("invalidate_preview_decoders"), "json:null");
}

TEST_F(PlaybackCommands, TakingTheAnchorPausesItsGraphsAudioAndEmptiesTheSlot) {
    mlt_start::testing::FakeAudio audio;
    StoppedPlayback nothing = take_and_stop_audio(*slot_, *preview_, audio);
    EXPECT_FALSE(nothing.position);
    EXPECT_TRUE(nothing.audio);
    EXPECT_TRUE(audio.calls().empty());

    playing();
    preview_->playback_anchor().with([](auto& anchor) { anchor->revision = 7; });
    StoppedPlayback stopped = take_and_stop_audio(*slot_, *preview_, audio);
    EXPECT_EQ(stopped.position, std::optional<double>(4.0));
    ASSERT_TRUE(stopped.anchor);
    EXPECT_EQ(audio.calls(), std::vector<std::string>{"pause"});
    EXPECT_FALSE(preview_->playback_anchor().copy());
    EXPECT_EQ(slot_->published_token(), 0u);
}

TEST(PlaybackPreviewSettings, PreviewScaleGivesTheDivisor) {
    const std::pair<std::optional<double>, int> cases[] = {
        {0.5, 2}, {0.3, 3}, {0.1, 8}, {1.5, 1}, {std::nullopt, 1}, {0.0, 1}, {-0.5, 1}, {0.4, 3}, {1.0, 1}};
    for (const auto& [scale, divisor] : cases) EXPECT_EQ(preview_divisor_for(scale), divisor) << scale.value_or(-1);
}

TEST(PlaybackPreviewSettings, CompareSplitNeedsEffectsAndNoPreGrade) {
    struct Case {
        bool effects;
        std::optional<float> split;
        bool suppress;
        bool effects_out;
        std::optional<float> split_out;
    };
    const Case cases[] = {
        {true, 0.5F, false, true, 0.5F},   {true, 1.5F, false, false, std::nullopt},
        {true, 0.0F, false, true, std::nullopt}, {true, 0.5F, true, true, std::nullopt},
        {false, 0.5F, false, false, std::nullopt}, {true, std::nullopt, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const EffectsAndSplit out = effects_and_split(c.effects, c.split, c.suppress);
        EXPECT_EQ(out.effects, c.effects_out);
        EXPECT_EQ(out.compare_split, c.split_out);
    }
}

TEST(PlaybackPosition, NeverAheadOfThePresentedFrameAndFrozenByAStall) {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    preview::TimelinePlaybackAnchor anchor;
    anchor.started_at = t0;
    anchor.start_secs = 2;
    anchor.rate = 2;
    EXPECT_DOUBLE_EQ(current_anchor_position(anchor, t0 + std::chrono::seconds(1)), 4);
    anchor.presented_secs = 3.5;
    EXPECT_DOUBLE_EQ(current_anchor_position(anchor, t0 + std::chrono::seconds(1)), 3.5);
    anchor.presented_secs.reset();
    anchor.stalled_at = t0 + std::chrono::milliseconds(500);
    EXPECT_DOUBLE_EQ(current_anchor_position(anchor, t0 + std::chrono::seconds(5)), 3);
    anchor.stalled_at.reset();
    anchor.rate = -1;
    anchor.presented_secs = 1.8;
    EXPECT_DOUBLE_EQ(current_anchor_position(anchor, t0 + std::chrono::milliseconds(100)), 1.9);
    // Backwards the clock may not pass the last presented frame either.
    EXPECT_DOUBLE_EQ(current_anchor_position(anchor, t0 + std::chrono::seconds(10)), 1.8);
    anchor.presented_secs.reset();
    EXPECT_DOUBLE_EQ(current_anchor_position(anchor, t0 + std::chrono::seconds(10)), 0) << "never below 0";
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback
