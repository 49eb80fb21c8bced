// The preview mode commands: the mode argument's reader, the scheduler's
// transitions as the page receives them (one table through the dispatcher),
// the playback stop and its native pin, and the program priority flags.

#include "commands/metal_preview/scheduler_ipc.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "mlt_engine/program_priority.hpp"
#include "ipc/dispatch.hpp"
#include "preview/gpu_clock_boost.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::commands::metal_preview::scheduler_ipc {
namespace {

using nlohmann::json;
namespace pp = program_priority;

constexpr const char* kSequence = "0f8fad5b-d9cb-469f-a165-70867728950e";

preview::FrameDescriptor descriptor_at(std::int64_t ticks, const char* sequence = kSequence) {
    preview::FrameDescriptor d;
    d.sequence_id = *utils::Uuid::parse(sequence);
    d.time_ticks = ticks;
    return d;
}

// Makes `d` the scheduler's latest descriptor.
void submit(preview::PreviewScheduler& scheduler, preview::FrameDescriptor d) {
    preview::PaintRequest request;
    request.descriptor = std::move(d);
    request.mode = scheduler.current_mode();
    (void)scheduler.submit(std::move(request));
}

TEST(PreviewModeWire, ReadsTheTaggedObjectAndTheArrayFormAndRefusesTheRest) {
    struct Case {
        const char* text;
        const char* read;  // the preview mode's debug text, or the reader's message
    };
    const Case cases[] = {
        {R"({"kind":"paused"})", "Paused"},
        {R"({"kind":"scrub","extra":1})", "Scrub"},
        {R"({"rate":-2.0,"kind":"playback"})", "Playback { rate: -2.0 }"},
        {R"(["playback",0.5])", "Playback { rate: 0.5 }"},
        {R"({"kind":"playback"})", "missing field `rate`"},
        {R"({"kind":"playback","rate":1.0,"rate":2.0})", "duplicate field `rate`"},
        {R"({"kind":"rewind"})", "unknown variant `rewind`"},
        {R"("paused")", "invalid type"},
    };
    for (const Case& c : cases) {
        auto mode = tavik::json::from_text<PreviewModeWire>(c.text);
        const std::string read = mode ? preview::debug_text(to_preview_mode(*mode)) : mode.error().to_string();
        EXPECT_NE(read.find(c.read), std::string::npos) << c.text << " read as " << read;
    }
}

TEST(ModeTransitionWire, ConvertsEveryTransitionWithTheNativeStopOverride) {
    using Kind = preview::ModeTransition::Kind;
    struct Case {
        const char* name;
        preview::ModeTransition transition;
        std::optional<double> native_stop;
        const char* wire;
    };
    const preview::FrameDescriptor at_1_5 = descriptor_at(180000);
    const preview::FrameDescriptor nil_sequence = descriptor_at(60000, "00000000-0000-0000-0000-000000000000");
    const Case cases[] = {
        {"noop", {Kind::Noop, {}, 0}, std::nullopt, R"({"kind":"noop"})"},
        {"pin at the last frame", {Kind::StopAndPin, at_1_5, 0}, std::nullopt,
         R"({"kind":"stop_and_pin","pin_time_secs":1.5,"pin_sequence_id":"0f8fad5b-d9cb-469f-a165-70867728950e","pin_is_native":false})"},
        {"nil sequence pins none", {Kind::StopAndPin, nil_sequence, 0}, std::nullopt,
         R"({"kind":"stop_and_pin","pin_time_secs":0.5,"pin_sequence_id":null,"pin_is_native":false})"},
        {"the engine's stop wins", {Kind::StopAndPin, at_1_5, 0}, 2.25,
         R"({"kind":"stop_and_pin","pin_time_secs":2.25,"pin_sequence_id":"0f8fad5b-d9cb-469f-a165-70867728950e","pin_is_native":true})"},
        {"never negative", {Kind::StopAndPin, at_1_5, 0}, -0.04,
         R"({"kind":"stop_and_pin","pin_time_secs":0.0,"pin_sequence_id":"0f8fad5b-d9cb-469f-a165-70867728950e","pin_is_native":true})"},
        {"a non-finite stop is ignored", {Kind::StopAndPin, at_1_5, 0}, std::numeric_limits<double>::infinity(),
         R"({"kind":"stop_and_pin","pin_time_secs":1.5,"pin_sequence_id":"0f8fad5b-d9cb-469f-a165-70867728950e","pin_is_native":false})"},
        {"stop for a drag", {Kind::StopForDrag, {}, 0}, 3.0, R"({"kind":"stop_for_drag"})"},
        {"start at the latest", {Kind::StartPlayback, at_1_5, -2}, std::nullopt,
         R"({"kind":"start_playback","fast_path_media":null,"time_secs":1.5,"rate":-2.0})"},
        {"start without a frame", {Kind::StartPlayback, std::nullopt, 1}, std::nullopt,
         R"({"kind":"start_playback","fast_path_media":null,"time_secs":0.0,"rate":1.0})"},
    };
    for (const Case& c : cases) {
        auto text = tavik::json::to_text(transition_to_wire(c.transition, c.native_stop));
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(*text, c.wire) << c.name;
    }
    EXPECT_EQ(reply_text({StopForDragWire{}, 12}), R"({"kind":"stop_for_drag","modeEpoch":12})");
    EXPECT_EQ(debug_text(transition_to_wire({Kind::StopAndPin, at_1_5, 0}, 2.0)),
              "StopAndPin { pin_time_secs: 2.0, pin_sequence_id: Some(0f8fad5b-d9cb-469f-a165-70867728950e), "
              "pin_is_native: true }");
}

class PreviewModeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        app_.managed().manage(preview_);
        pp::set_program_realtime_active(false);
        pp::set_program_playback_intent_active(false);
    }
    void TearDown() override {
        pp::set_program_realtime_active(false);
        pp::set_program_playback_intent_active(false);
    }

    std::string call(std::string command, json args) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, r)));
        return ipc::testing::show(r.wait());
    }
    std::string set_mode(const char* monitor, json mode) {
        return call("set_preview_mode", {{"monitor", monitor}, {"mode", std::move(mode)}});
    }
    std::string epoch_text(const preview::PreviewScheduler& scheduler) {
        return std::to_string(scheduler.mode_epoch.load());
    }

    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<preview::MetalPreviewState> preview_ = std::make_shared<preview::MetalPreviewState>();
};

TEST_F(PreviewModeCommands, EachSwitchAnswersItsTransitionAndTheNewEpochOnTheWire) {
    preview::PreviewScheduler& source = preview_->scheduler(preview::Monitor::Source);
    submit(source, descriptor_at(240000));
    const json paused = {{"kind", "paused"}};
    const json scrub = {{"kind", "scrub"}};
    const json play1 = {{"kind", "playback"}, {"rate", 1.0}};
    const json play2 = {{"kind", "playback"}, {"rate", 2.0}};
    struct Step {
        json mode;
        std::string wire;  // without the epoch
        bool epoch_moves;
    };
    // The Source monitor: switches never reach program playback.
    const std::vector<Step> steps = {
        {paused, R"({"kind":"noop")", false},
        {scrub, R"({"kind":"noop")", true},
        {paused, R"({"kind":"noop")", true},
        {play1, R"({"kind":"start_playback","fast_path_media":null,"time_secs":2.0,"rate":1.0)", true},
        {play1, R"({"kind":"noop")", false},
        {play2, R"({"kind":"start_playback","fast_path_media":null,"time_secs":2.0,"rate":2.0)", true},
        {paused, R"({"kind":"stop_and_pin","pin_time_secs":2.0,"pin_sequence_id":")" + std::string(kSequence) +
                     R"(","pin_is_native":false)",
         true},
        {play1, R"({"kind":"start_playback","fast_path_media":null,"time_secs":2.0,"rate":1.0)", true},
        {scrub, R"({"kind":"stop_for_drag")", true},
    };
    for (const Step& step : steps) {
        const std::uint64_t before = source.mode_epoch.load();
        const std::string shown = set_mode("source", step.mode);
        EXPECT_EQ(shown, "json:" + step.wire + ",\"modeEpoch\":" + epoch_text(source) + "}") << step.mode.dump();
        EXPECT_EQ(source.mode_epoch.load() != before, step.epoch_moves) << step.mode.dump();
    }
    EXPECT_FALSE(pp::PROGRAM_REALTIME_ACTIVE.load()) << "the Source monitor never touches the program flag";
    EXPECT_TRUE(preview_->scheduler().current_mode() == preview::PreviewMode::paused());
}

TEST_F(PreviewModeCommands, ArgumentErrorsComeBeforeAnythingRuns) {
    const std::uint64_t before = preview_->scheduler().mode_epoch.load();
    EXPECT_NE(set_mode("program", {{"kind", "playback"}}).find("missing field `rate`"), std::string::npos);
    EXPECT_NE(set_mode("monitor-3", {{"kind", "scrub"}}).find("unknown variant"), std::string::npos);
    EXPECT_EQ(preview_->scheduler().mode_epoch.load(), before);
    EXPECT_FALSE(pp::PROGRAM_REALTIME_ACTIVE.load());
}

TEST_F(PreviewModeCommands, PausingTheProgramFromScrubKeepsRealtimeWorkAndFromPausedLetsItGo) {
    EXPECT_NE(set_mode("program", {{"kind", "scrub"}}).find("noop"), std::string::npos);
    EXPECT_TRUE(pp::PROGRAM_REALTIME_ACTIVE.load());
    EXPECT_TRUE(preview::gpu_clock_boost().interactive(0));
    EXPECT_NE(set_mode("program", {{"kind", "paused"}}).find("noop"), std::string::npos);
    EXPECT_TRUE(pp::PROGRAM_REALTIME_ACTIVE.load()) << "the last scrub still settles";
    EXPECT_FALSE(preview::gpu_clock_boost().interactive(0));
    EXPECT_TRUE(preview::gpu_clock_boost().boosted()) << "the boost lingers after the gesture";
    EXPECT_NE(set_mode("program", {{"kind", "paused"}}).find("noop"), std::string::npos);
    EXPECT_FALSE(pp::PROGRAM_REALTIME_ACTIVE.load());
}

TEST_F(PreviewModeCommands, PlaybackPriorityStoresTheIntentAndKeepsItsHoldAcrossAQuickToggle) {
    EXPECT_EQ(call("set_program_playback_priority", {{"active", true}}), "json:null");
    EXPECT_TRUE(pp::PROGRAM_PLAYBACK_INTENT_ACTIVE.load());
    EXPECT_TRUE(pp::program_playback_intent_hold().held());
    EXPECT_EQ(call("set_program_playback_priority", {{"active", false}}), "json:null");
    EXPECT_FALSE(pp::PROGRAM_PLAYBACK_INTENT_ACTIVE.load());
    EXPECT_TRUE(pp::program_playback_intent_hold().held()) << "released only after the grace period";
    EXPECT_EQ(call("set_program_playback_priority", {{"active", true}}), "json:null");
    EXPECT_TRUE(pp::program_playback_intent_hold().held());
    EXPECT_NE(call("set_program_playback_priority", json::object()).find("active"), std::string::npos);
}

// --- the stop of program playback, with a stop the test decides ---

struct StopScript {
    std::vector<std::uint64_t> epochs;
    Result<std::optional<double>> answer = std::optional<double>{};
    StopProgramPlayback stop() {
        return [this](std::uint64_t epoch) -> runtime::Task<Result<std::optional<double>>> {
            epochs.push_back(epoch);
            co_return answer;
        };
    }
};

Result<ModeTransitionReply> switch_mode(preview::MetalPreviewState& state, MonitorKind monitor, PreviewModeWire mode,
                                        StopScript& script) {
    return runtime::block_on(set_preview_mode_with(state, monitor, std::move(mode), script.stop()));
}

TEST(SetPreviewModeStop, LeavingProgramPlaybackStopsItFirstAndPinsWhereTheEngineStopped) {
    preview::MetalPreviewState state;
    preview::PreviewScheduler& program = state.scheduler();
    StopScript script;
    ASSERT_TRUE(switch_mode(state, MonitorKind::Program, PlaybackModeWire{1}, script));
    submit(program, descriptor_at(120000));
    EXPECT_TRUE(script.epochs.empty()) << "entering playback stops nothing";

    const std::uint64_t playing_epoch = program.mode_epoch.load();
    script.answer = std::optional<double>(3.5);
    auto paused = switch_mode(state, MonitorKind::Program, PausedModeWire{}, script);
    ASSERT_TRUE(paused);
    EXPECT_EQ(script.epochs, std::vector<std::uint64_t>{playing_epoch});
    EXPECT_EQ(reply_text(*paused), R"({"kind":"stop_and_pin","pin_time_secs":3.5,"pin_sequence_id":")" +
                                       std::string(kSequence) + R"(","pin_is_native":true,"modeEpoch":)" +
                                       std::to_string(program.mode_epoch.load()) + "}");
    EXPECT_FALSE(pp::PROGRAM_REALTIME_ACTIVE.load()) << "paused from playback";

    // The Source monitor's playback is its own: nothing to stop here.
    ASSERT_TRUE(switch_mode(state, MonitorKind::Source, PlaybackModeWire{1}, script));
    ASSERT_TRUE(switch_mode(state, MonitorKind::Source, ScrubModeWire{}, script));
    EXPECT_EQ(script.epochs.size(), 1u);
}

TEST(SetPreviewModeStop, AFailedStopAnswersItsErrorAndChangesNothing) {
    preview::MetalPreviewState state;
    StopScript script;
    ASSERT_TRUE(switch_mode(state, MonitorKind::Program, PlaybackModeWire{1}, script));
    const std::uint64_t epoch = state.scheduler().mode_epoch.load();
    script.answer = std::unexpected(TavikError{error_kind::PlaybackError{"MLT audio stop failed: gone"}});
    auto failed = switch_mode(state, MonitorKind::Program, ScrubModeWire{}, script);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Playback error: MLT audio stop failed: gone");
    EXPECT_TRUE(state.scheduler().current_mode().is_playback());
    EXPECT_EQ(state.scheduler().mode_epoch.load(), epoch);
    pp::set_program_realtime_active(false);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::scheduler_ipc
