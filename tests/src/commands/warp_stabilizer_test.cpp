#include "commands/warp_stabilizer.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_warp_analysis.hpp"
#include "support/wait_until.hpp"
#include "types/project.hpp"

namespace tavik::commands::warp_stabilizer {
namespace {

using State = mlt_engine::WarpStabilizerAnalysisStatus::State;

types::VideoEffect warp_effect(bool enabled = true) {
    types::VideoEffect e;
    e.id = utils::Uuid::v4();
    e.enabled = enabled;
    e.params = types::effect_kind::WarpStabilizer{50.0, 3};
    return e;
}

types::MediaItem media_item() {
    types::MediaItem m;
    m.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    m.file_path = "/media/shaky.mp4";
    m.file_name = "shaky.mp4";
    m.media_info.duration = 10;
    m.media_info.width = 320;
    m.media_info.height = 180;
    m.media_info.fps = 25;
    m.media_info.codec_video = "h264";
    return m;
}

types::Sequence sequence_with(std::vector<types::VideoEffect> effects, const utils::Uuid& id = utils::Uuid::v4()) {
    auto s = test::one_clip_sequence({.media = media_item().id, .width = 320, .height = 180, .fps = 25, .length = 2});
    s.id = id;
    s.tracks[0].clips[0].get_if<types::clip::Clip>()->effects = std::move(effects);
    return s;
}

class WarpStabilizerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_NE(coordinator_, nullptr);
        app_.managed().manage(coordinator_);
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    void set_sequences(std::vector<types::Sequence> sequences) {
        runtime::block_on([](state::app::AppState& s, std::vector<types::Sequence> seqs) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->sequences = std::move(seqs);
            project->media_items = {media_item()};
        }(sessions_->main()->state(), std::move(sequences)));
    }

    std::string call(const std::string& command, const utils::Uuid& effect) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(command, nlohmann::json{{"effectId", effect.to_string()}}, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    nlohmann::json ok(const std::string& command, const utils::Uuid& effect) {
        const std::string answer = call(command, effect);
        EXPECT_TRUE(answer.starts_with("json:")) << command << ": " << answer;
        if (!answer.starts_with("json:")) return nullptr;
        return nlohmann::json::parse(answer.substr(5));
    }
    bool ready(const utils::Uuid& effect) {
        return test::wait_until_true([&] {
            auto entry = coordinator_->status_for_effect(effect);
            return entry && entry->status.state == State::Ready;
        });
    }

    test::ScratchDir scratch_{"warp-commands"};
    std::shared_ptr<test::WarpScript> script_ = std::make_shared<test::WarpScript>();
    std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator> coordinator_ =
        test::scripted_warp_coordinator(script_, scratch_.path() / "cache");
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(WarpStabilizerCommands, RequestQueuesThenAnswersTheReadyStatusWithoutQueuingAgain) {
    const auto effect = warp_effect();
    // Another stabiliser on the same clip that was never analysed does not
    // hold up the requested one.
    const auto other = warp_effect();
    const auto second_id = utils::Uuid::v4();
    set_sequences({sequence_with({}), sequence_with({effect, other}, second_id)});

    EXPECT_EQ(ok("request_warp_stabilizer_analysis", effect.id), (nlohmann::json{{"state", "queued"}}));
    ASSERT_TRUE(ready(effect.id));
    const auto entry = ok("get_warp_stabilizer_analysis_status", effect.id);
    EXPECT_EQ(entry.at("sequenceId"), second_id.to_string());
    EXPECT_EQ(entry.at("effectId"), effect.id.to_string());
    EXPECT_EQ(entry.at("status"), (nlohmann::json{{"state", "ready"}, {"cached", false}}));

    EXPECT_EQ(ok("request_warp_stabilizer_analysis", effect.id), (nlohmann::json{{"state", "ready"}, {"cached", false}}));
    EXPECT_EQ(script_->analyses(), 1u);
    EXPECT_FALSE(coordinator_->status_for_effect(other.id));
}

TEST_F(WarpStabilizerCommands, UnknownOrSwitchedOffEffectsAreNotFound) {
    const auto off = warp_effect(false);
    set_sequences({sequence_with({off})});
    for (const auto& id : {off.id, utils::Uuid::v4()}) {
        const nlohmann::json refusal = {{"code", "EditRejected"},
                                        {"details", "Enabled Dozu Zivedideru effect " + id.to_string() + " not found"}};
        EXPECT_EQ(call("request_warp_stabilizer_analysis", id), "error:" + refusal.dump());
    }
    EXPECT_EQ(call("get_warp_stabilizer_analysis_status", off.id), "json:null");
    EXPECT_EQ(call("retry_warp_stabilizer_analysis", off.id), "json:null");
    EXPECT_EQ(call("cancel_warp_stabilizer_analysis", off.id), "json:false");
}

TEST_F(WarpStabilizerCommands, CancelThenRetryAnalysesTheEffectAgain) {
    const auto effect = warp_effect();
    set_sequences({sequence_with({effect})});
    ok("request_warp_stabilizer_analysis", effect.id);
    ASSERT_TRUE(ready(effect.id));
    EXPECT_EQ(call("cancel_warp_stabilizer_analysis", effect.id), "json:true");
    EXPECT_EQ(ok("get_warp_stabilizer_analysis_status", effect.id).at("status"),
              (nlohmann::json{{"state", "cancelled"}}));
    EXPECT_EQ(ok("retry_warp_stabilizer_analysis", effect.id), (nlohmann::json{{"state", "queued"}}));
    ASSERT_TRUE(ready(effect.id));
    // The cache holds the first analysis, so the retry did no work.
    EXPECT_EQ(ok("get_warp_stabilizer_analysis_status", effect.id).at("status"),
              (nlohmann::json{{"state", "ready"}, {"cached", true}}));
    EXPECT_EQ(script_->analyses(), 1u);
}

TEST_F(WarpStabilizerCommands, ReconcileCancelsEffectsThatAreGoneOrSwitchedOff) {
    auto kept = warp_effect();
    auto dropped = warp_effect();
    auto elsewhere = warp_effect();
    const auto sequence = sequence_with({kept, dropped});
    const auto other = sequence_with({elsewhere});
    set_sequences({sequence, other});
    for (const auto* e : {&kept, &dropped, &elsewhere}) {
        ok("request_warp_stabilizer_analysis", e->id);
        ASSERT_TRUE(ready(e->id));
    }
    EXPECT_EQ(live_warp_effect_ids(std::vector{sequence, other}).size(), 3u);

    auto edited = sequence;
    edited.tracks[0].clips[0].get_if<types::clip::Clip>()->effects[1].enabled = false;
    EXPECT_FALSE(sequence_has_enabled_warp_effect(edited, dropped.id));
    // Only the edited sequence is given: the other sequence's effect goes too.
    EXPECT_EQ(reconcile_sequences(*coordinator_, std::vector{edited}), 2u);
    EXPECT_EQ(reconcile_sequences(*coordinator_, std::vector{edited}), 0u);
    EXPECT_EQ(coordinator_->status_for_effect(kept.id)->status.state, State::Ready);
    EXPECT_FALSE(coordinator_->status_for_effect(dropped.id));
    EXPECT_FALSE(coordinator_->status_for_effect(elsewhere.id));
    EXPECT_EQ(coordinator_->registry_snapshot().size(), 1u);
}

}  // namespace
}  // namespace tavik::commands::warp_stabilizer
