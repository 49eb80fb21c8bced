// The project parked behind the home window: its record, the commands that
// park and update it, and the end of the park.

#include "commands/home_parked_project.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "project_windows/project_windows.hpp"
#include "persistence/hub/home_parked_project_json.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/fake_shell.hpp"
#include "utils/json/value.hpp"

namespace tavik::home_parked_project {
namespace {

using state::app::testing::make_main_state;
using test::EmittedEvent;
using test::FakeShell;

constexpr std::string_view kChanged = "tavik://home-parked-project-changed";
constexpr std::string_view kRefresh = "tavik://project-manager-refresh";

class HomeParkedProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        *PARKED.lock() = std::nullopt;
        state::manage_project_sessions(shell.managed(), sessions);
        // Showing "main" ends the park through the managed project windows.
        shell.managed().manage(app_handlers::make_project_windows(shell, sessions));
        ASSERT_TRUE(register_commands(dispatcher));
    }
    void TearDown() override { *PARKED.lock() = std::nullopt; }

    void set_project(bool open) {
        runtime::block_on([](state::app::AppState& s, bool has) -> runtime::Task<void> {
            auto id = co_await s.project.project_id.write();
            if (has) {
                *id = types::project_model::ProjectId::random();
            } else {
                id->reset();
            }
        }(sessions->main()->state(), open));
    }
    std::string call(std::string command, nlohmann::json args, std::string window = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(
            ipc::testing::make_call(std::move(command), std::move(args), std::move(window), &shell, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static nlohmann::json record(std::string name, bool working = false) {
        return {{"name", std::move(name)}, {"agentWorking", working}};
    }

    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(make_main_state());
    FakeShell& shell = FakeShell::make();
    ipc::CommandDispatcher dispatcher;
};

TEST(HomeParkedProjectRecord, ReadsObjectsAndArraysWritesEveryKey) {
    struct Case {
        const char* text;
        std::string expect;  // the compact form, or the error's start
    };
    const Case cases[] = {
        {R"({"name":"Cut","agentWorking":true,"other":1})",
         R"({"name":"Cut","projectId":null,"path":null,"agentWorking":true,"settled":null})"},
        {R"(["Cut","p1","/v/Cut",false,"Done"])",
         R"({"name":"Cut","projectId":"p1","path":"/v/Cut","agentWorking":false,"settled":"Done"})"},
        {R"({"name":"Cut"})", "missing field `agentWorking`"},
        {R"({"name":"Cut","name":"Again","agentWorking":true})", "duplicate field `name`"},
        {R"(["Cut"])", "expected struct HomeParkedProject with 5 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = json::from_text<HomeParkedProject>(c.text);
        if (parsed) {
            EXPECT_EQ(json::to_text(*parsed).value(), c.expect);
        } else {
            EXPECT_NE(parsed.error().to_string().find(c.expect), std::string::npos) << parsed.error().to_string();
        }
    }
}

TEST_F(HomeParkedProjectTest, ParkingBehindHomeTellsTheHomeWindowAndItsPageReadsTheRecord) {
    EXPECT_EQ(call("get_home_parked_project", nlohmann::json::object()), "json:null");
    set_project(true);
    EXPECT_EQ(call("park_project_behind_home", {{"project", record("Cut", true)}}), "json:null");
    const auto stored = R"({"name":"Cut","projectId":null,"path":null,"agentWorking":true,"settled":null})";
    const std::vector<EmittedEvent> events{
        {"project-manager", std::string(kChanged), nlohmann::json::parse(stored)},
        {"project-manager", std::string(kRefresh), nullptr},
    };
    EXPECT_EQ(shell.events(), events);
    // The home window is served by the main session.
    EXPECT_EQ(call("get_home_parked_project", nlohmann::json::object(), "project-manager"),
              std::string("json:") + stored);

    // A second park replaces the first with one event and hides nothing.
    EXPECT_EQ(call("park_project_behind_window", {{"project", record("Other")}}), "json:null");
    EXPECT_EQ(shell.events().size(), 3u);
    EXPECT_EQ(shell.events().back().payload["name"], "Other");
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(HomeParkedProjectTest, AWindowWithoutAProjectParksNothing) {
    set_project(true);
    ASSERT_EQ(call("park_project_behind_window", {{"project", record("Cut")}}), "json:null");
    set_project(false);
    EXPECT_EQ(call("park_project_behind_home", {{"project", record("New")}}),
              "error:\"There is no open project to keep behind Home\"");
    EXPECT_EQ(call("park_project_behind_window", {{"project", record("New")}}),
              "error:\"There is no open project to keep behind another window\"");
    EXPECT_EQ(PARKED.lock()->value().name, "Cut");
    const auto events_before = shell.events().size();
    // Asked while the project is closed, the stale record is dropped silently.
    EXPECT_EQ(call("get_home_parked_project", nlohmann::json::object(), "project-manager"), "json:null");
    EXPECT_FALSE(is_parked());
    EXPECT_EQ(shell.events().size(), events_before);
    EXPECT_NE(call("park_project_behind_home", {{"project", {{"name", "x"}}}}).find("missing field `agentWorking`"),
              std::string::npos);
}

TEST_F(HomeParkedProjectTest, TheAgentFlagKeepsASettledTextOnlyWhenTheAgentStopped) {
    EXPECT_EQ(call("update_home_parked_agent_working", {{"working", true}}), "json:false");
    EXPECT_TRUE(shell.events().empty());
    *PARKED.lock() = HomeParkedProject{.name = "Cut", .agent_working = false, .settled = "old"};
    struct Case {
        nlohmann::json args;
        bool working;
        std::optional<std::string> settled;
    };
    const Case cases[] = {
        {{{"working", true}, {"settled", "ignored"}}, true, std::nullopt},
        {{{"working", false}}, false, std::nullopt},
        {{{"working", false}, {"settled", "Finished the cut"}}, false, "Finished the cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(call("update_home_parked_agent_working", c.args), "json:true");
        const auto parked = *PARKED.lock();
        EXPECT_EQ(parked->agent_working, c.working);
        EXPECT_EQ(parked->settled, c.settled);
        EXPECT_EQ(shell.events().back().payload["agentWorking"], c.working);
    }
}

TEST_F(HomeParkedProjectTest, ResumingShowsMainHidesHomeAndEndsOnce) {
    *PARKED.lock() = HomeParkedProject{.name = "Cut"};
    EXPECT_EQ(call("resume_home_parked_project", nlohmann::json::object()), "json:null");
    EXPECT_FALSE(is_parked());
    const std::vector<std::string> calls{"show main", "hide project-manager", "focus main"};
    EXPECT_EQ(shell.calls(), calls);
    const std::vector<EmittedEvent> ended{{"project-manager", std::string(kChanged), nullptr}};
    EXPECT_EQ(shell.events(), ended);
    end_park(shell);
    EXPECT_EQ(shell.calls(), calls);
    EXPECT_EQ(shell.events(), ended);

    shell.remove_window("main");
    EXPECT_EQ(call("resume_home_parked_project", nlohmann::json::object()), "error:\"main window not found\"");
}

}  // namespace
}  // namespace tavik::home_parked_project
