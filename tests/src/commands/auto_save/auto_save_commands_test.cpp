#include "commands/auto_save/auto_save_commands.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/auto_save.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::auto_save {
namespace {
namespace fs = std::filesystem;

class AutoSaveCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        sessions_->open("editor-2", other_);
    }

    std::string call(const std::string& command, nlohmann::json body = nlohmann::json::object(),
                     std::string label = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), label, &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string file() {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test::ScratchDir scratch_{"autosave-commands"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", scratch_.path().string()};
    fs::path file_ = scratch_.path() / "tavik" / "autosave.json";
    std::shared_ptr<state::app::AppState> main_ = state::app::testing::make_main_state();
    std::shared_ptr<state::app::AppState> other_ = main_->sibling(state::app::testing::project_named("Other"), 100);
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(main_);
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(AutoSaveCommands, AFreshWindowReportsTheDefaultsAndWritesNothing) {
    EXPECT_EQ(call("get_auto_save_status"),
              R"(json:{"enabled":true,"interval_secs":300,"last_saved_at":null,"is_dirty":false})");
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(AutoSaveCommands, TheStatusShowsTheLastSaveInUtcWithANumericOffsetAndTheDirtyFlag) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto last = co_await s.project.auto_save.last_saved_at.lock();
        *last = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
                std::chrono::milliseconds{250};
        auto project = co_await s.project.project.write();
        project->is_dirty = true;
    }(*main_));
    EXPECT_EQ(call("get_auto_save_status"),
              R"(json:{"enabled":true,"interval_secs":300,"last_saved_at":"2026-03-04T05:00:00.250+00:00","is_dirty":true})");
}

TEST_F(AutoSaveCommands, SwitchingOffFromOneWindowReachesEveryWindowAndTheFile) {
    ASSERT_EQ(call("set_auto_save_interval", {{"intervalSecs", 900}}, "editor-2"),
              R"(json:{"enabled":true,"interval_secs":900,"last_saved_at":null,"is_dirty":false})");
    auto wake = std::make_shared<runtime::Notify>();
    runtime::block_on([](state::app::AppState& s, std::shared_ptr<runtime::Notify> w) -> runtime::Task<void> {
        *co_await s.project.auto_save.loop_wake.lock() = std::move(w);
    }(*other_, wake));

    EXPECT_EQ(call("set_auto_save_enabled", {{"enabled", false}}),
              R"(json:{"enabled":false,"interval_secs":900,"last_saved_at":null,"is_dirty":false})");
    EXPECT_EQ(call("get_auto_save_status", nlohmann::json::object(), "editor-2"),
              R"(json:{"enabled":false,"interval_secs":900,"last_saved_at":null,"is_dirty":false})");
    EXPECT_EQ(file(), "{\n  \"enabled\": false,\n  \"interval_secs\": 900\n}");
    // The other window's loop was woken: the signal is waiting for it.
    runtime::block_on(wake->notified());
}

TEST_F(AutoSaveCommands, IntervalsOutsideTheRangeAreRefusedAndChangeNothing) {
    const std::string refused =
        R"(error:{"code":"EditRejected","details":"auto-save interval must be between 60 and 3600 seconds"})";
    ASSERT_EQ(call("set_auto_save_interval", {{"intervalSecs", 60}}).substr(0, 5), "json:");
    const std::string before = file();
    for (int secs : {59, 3601, 0}) {
        EXPECT_EQ(call("set_auto_save_interval", {{"intervalSecs", secs}}), refused) << secs;
    }
    EXPECT_EQ(file(), before);
    EXPECT_EQ(call("set_auto_save_interval", {{"intervalSecs", 3600}}),
              R"(json:{"enabled":true,"interval_secs":3600,"last_saved_at":null,"is_dirty":false})");
}

TEST_F(AutoSaveCommands, AFileThatCannotBeWrittenChangesNoWindow) {
    fs::create_directories(file_);  // a folder where the file should go
    const std::string answer = call("set_auto_save_enabled", {{"enabled", false}});
    EXPECT_TRUE(answer.starts_with("error:")) << answer;
    EXPECT_NE(answer.find("write autosave preferences "), std::string::npos) << answer;
    EXPECT_TRUE(main_->project.auto_save.enabled.load());
    EXPECT_TRUE(other_->project.auto_save.enabled.load());
}

TEST_F(AutoSaveCommands, HydrationLoadsTheSavedPreferencesIntoANewWindow) {
    ASSERT_EQ(call("set_auto_save_interval", {{"intervalSecs", 120}}).substr(0, 5), "json:");
    auto fresh = main_->sibling(state::app::testing::project_named("Fresh"), 100);
    ASSERT_TRUE(hydrate_auto_save_preferences(app_, fresh));
    EXPECT_EQ(*fresh->project.auto_save.interval_secs.try_lock(), 120u);
}

}  // namespace
}  // namespace tavik::commands::auto_save
