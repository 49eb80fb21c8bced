// The stabiliser's commands as the page calls them, on the real runtime: a
// project session holding a shaky clip made by ffmpeg, its analysis asked
// for, followed to the end, asked for again, cancelled and retried, all
// through the dispatcher.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/warp_stabilizer.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::warp_stabilizer {
namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

// One second of a test pattern seen through a jittering crop.
const std::filesystem::path& shaky_clip() {
    static const auto file = mlt::test::make_media(
        "warp-commands-shaky.mp4",
        "-f lavfi -i testsrc2=size=384x244:rate=25:duration=1 "
        "-vf \"crop=320:180:32+24*sin(n*1.7):32+24*cos(n*2.3)\" -c:v mpeg4 -q:v 3 -pix_fmt yuv420p");
    return file;
}

types::MediaItem shaky_item() {
    types::MediaItem m;
    m.id = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a7");
    m.file_path = shaky_clip().string();
    m.file_name = "warp-commands-shaky.mp4";
    m.media_info.duration = 1;
    m.media_info.width = kWidth;
    m.media_info.height = kHeight;
    m.media_info.fps = 25;
    m.media_info.codec_video = "mpeg4";
    return m;
}

class WarpStabilizerCommandsOnTheRealRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = mlt_engine::WarpStabilizerAnalysisCoordinator::start(mlt::test::real_runtime(),
                                                                            scratch_.path() / "cache");
        ASSERT_TRUE(started) << started.error().message();
        coordinator_ = std::move(*started);
        ASSERT_TRUE(register_commands(dispatcher_));
        app_.managed().manage(coordinator_);
        state::manage_project_sessions(app_.managed(), sessions_);

        effect_.id = utils::Uuid::v4();
        effect_.enabled = true;
        effect_.params = types::effect_kind::WarpStabilizer{50.0, 3};
        auto sequence =
            test::one_clip_sequence({.media = shaky_item().id, .width = kWidth, .height = kHeight, .fps = 25});
        sequence.tracks[0].clips[0].get_if<types::clip::Clip>()->effects = {effect_};
        runtime::block_on([](state::app::AppState& s, types::Sequence seq) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->sequences = {std::move(seq)};
            project->media_items = {shaky_item()};
        }(sessions_->main()->state(), std::move(sequence)));
    }

    nlohmann::json ok(const std::string& command) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
            command, nlohmann::json{{"effectId", effect_.id.to_string()}}, "main", &app_, recorder)));
        const std::string answer = ipc::testing::show(recorder.wait());
        EXPECT_TRUE(answer.starts_with("json:")) << command << ": " << answer;
        return answer.starts_with("json:") ? nlohmann::json::parse(answer.substr(5)) : nlohmann::json();
    }

    // The status the page sees once the analysis has settled, asked for as
    // the page does, a few times a second.
    nlohmann::json settled() {
        nlohmann::json status;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (std::chrono::steady_clock::now() < until) {
            const nlohmann::json entry = ok("get_warp_stabilizer_analysis_status");
            status = entry.is_object() ? entry.value("status", nlohmann::json::object()) : entry;
            const std::string state = status.is_object() ? status.value("state", "") : "";
            if (state != "queued" && state != "analyzing") return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the analysis stayed at " << status.dump();
        return status;
    }

    test::ScratchDir scratch_{"warp-commands-real"};
    std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator> coordinator_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    types::VideoEffect effect_;
};

TEST_F(WarpStabilizerCommandsOnTheRealRuntime, TheAnalysisReachesTheEndAndACancelledOneIsRetriedFromTheCache) {
    EXPECT_EQ(ok("request_warp_stabilizer_analysis"), (nlohmann::json{{"state", "queued"}}));
    EXPECT_EQ(settled(), (nlohmann::json{{"state", "ready"}, {"cached", false}}));
    const auto table = coordinator_->registry_snapshot();
    EXPECT_EQ(table.size(), 1u);
    // Asked again, the ready analysis answers at once.
    EXPECT_EQ(ok("request_warp_stabilizer_analysis"), (nlohmann::json{{"state", "ready"}, {"cached", false}}));

    EXPECT_EQ(ok("cancel_warp_stabilizer_analysis"), true);
    EXPECT_EQ(ok("get_warp_stabilizer_analysis_status").at("status"), (nlohmann::json{{"state", "cancelled"}}));
    EXPECT_EQ(ok("retry_warp_stabilizer_analysis"), (nlohmann::json{{"state", "queued"}}));
    EXPECT_EQ(settled(), (nlohmann::json{{"state", "ready"}, {"cached", true}}));
}

}  // namespace
}  // namespace tavik::commands::warp_stabilizer
