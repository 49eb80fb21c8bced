// "session.start" over a fake shell: the window it is given, the errors of
// each step, the turn request and the route wait on a test clock, and the
// window's refusal through its IPC command.

#include "control/session_start.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "control/control_commands.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/fake_shell.hpp"

namespace tavik::control::session_start {
namespace {

namespace pw = commands::project_windows;
using Started = std::expected<SessionStarted, ControlError>;

// Limits that pass only when the test says so.
struct TestClock {
    struct Armed {
        std::chrono::milliseconds limit;
        std::function<void()> expire;
        std::shared_ptr<std::atomic<bool>> disarmed;
    };
    std::mutex mutex;
    std::vector<Armed> armed;

    Deadline deadline() {
        return [this](std::chrono::milliseconds limit, std::function<void()> expire) -> std::function<void()> {
            auto disarmed = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard held(mutex);
            armed.push_back({limit, std::move(expire), disarmed});
            return [disarmed] { disarmed->store(true); };
        };
    }
    void pass_all() {
        std::vector<Armed> now;
        {
            std::lock_guard held(mutex);
            now = armed;
        }
        for (auto& a : now) {
            if (!a.disarmed->load()) a.expire();
        }
    }
};

struct FakeWindows {
    std::map<std::string, std::string> holding;  // id or folder → label
    std::expected<std::string, std::string> launched = std::string("editor-5");
    std::map<std::string, std::optional<std::optional<std::string>>> project_ids{
        {"editor-5", std::optional<std::string>("11111111-2222-4333-8444-555555555555")}};
    std::vector<pw::ProjectWindowLaunch> launches;
    std::vector<std::string> previews;

    Windows windows() {
        Windows w;
        w.holding = [this](std::optional<std::string> id,
                           std::optional<std::string> path) -> runtime::Task<std::optional<std::string>> {
            const auto found = holding.find(id ? *id : *path);
            co_return found == holding.end() ? std::nullopt : std::optional(found->second);
        };
        w.launch = [this](pw::ProjectWindowLaunch launch) -> runtime::Task<std::expected<std::string, std::string>> {
            launches.push_back(std::move(launch));
            co_return launched;
        };
        w.project_id = [this](std::string label) -> runtime::Task<std::optional<std::optional<std::string>>> {
            const auto found = project_ids.find(label);
            co_return found == project_ids.end() ? std::nullopt : found->second;
        };
        w.take_preview_when_nobody_watches = [this](const std::string& label) { previews.push_back(label); };
        return w;
    }
};

class ControlSessionStart : public ::testing::Test {
protected:
    std::unique_ptr<test::FakeShell> shell = test::FakeShell::make_owned({"main", "editor-1", "editor-5"});
    std::shared_ptr<ExternalSessions> registry = std::make_shared<ExternalSessions>();
    FakeWindows windows;
    TestClock clock;

    void SetUp() override { shell->managed().manage(registry); }

    std::future<Started> begin(ProjectRef project, std::shared_ptr<WaitStop> stop = nullptr) {
        return asio::co_spawn(runtime::async_pool(),
                              start(*shell, registry, SessionStart{std::move(project), "tidy the cut"},
                                    windows.windows(), Waits{clock.deadline(), ROUTE_LIMIT, std::move(stop)}),
                              asio::use_future);
    }
    Started run(ProjectRef project) { return begin(std::move(project)).get(); }

    // The nth turn request the starts sent, once it is there.
    nlohmann::json turn_request(std::size_t nth = 1) {
        for (int i = 0; i < 3000; ++i) {
            std::size_t seen = 0;
            for (const auto& e : shell->events()) {
                if (e.event == EXTERNAL_AGENT_TURN && ++seen == nth) return e.payload;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no turn request";
        return nullptr;
    }
};

ProjectRef by_id(std::string id) { return ProjectRef{ProjectRef::Id{std::move(id)}}; }

TEST_F(ControlSessionStart, TheTurnsRouteIsTheSessionsStart) {
    auto started = begin(ProjectRef{NewProject{"Trailer", 1920, 1080, 25}});
    const nlohmann::json turn = turn_request();
    const std::string id = turn.at("sessionId");
    EXPECT_EQ(id.size(), 32U);
    EXPECT_EQ(turn.at("modelId"), "external:" + id);
    EXPECT_EQ(turn.at("purpose"), "tidy the cut");
    EXPECT_EQ(shell->events().front().label, "editor-5");
    ASSERT_TRUE(registry->attach(id, Route{"http://127.0.0.1:4/mcp/t", "# brief\n"}, "chat-1"));

    const Started got = started.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, (SessionStarted{id, "http://127.0.0.1:4/mcp/t", "11111111-2222-4333-8444-555555555555", "# brief\n"}));
    ASSERT_EQ(windows.launches.size(), 1U);
    ASSERT_TRUE(windows.launches[0].new_project);
    EXPECT_EQ(windows.launches[0].new_project->name, "Trailer");
    EXPECT_EQ(windows.launches[0].new_project->fps, 25.0);
    EXPECT_EQ(windows.previews, std::vector<std::string>{"editor-5"});
    ASSERT_EQ(clock.armed.size(), 1U);
    EXPECT_EQ(clock.armed[0].limit, std::chrono::milliseconds(60'000));

    // After the session ends, a start on the same project reuses its window.
    ASSERT_TRUE(registry->end(id, "done").error().starts_with("session "));  // the test holds no turn
    windows.holding["11111111-2222-4333-8444-555555555555"] = "editor-5";
    registry->adopt_window("editor-5");
    auto again = begin(by_id("11111111-2222-4333-8444-555555555555"));
    (void)turn_request(2);
    clock.pass_all();
    EXPECT_EQ(again.get().error().message, "the project window did not start the session");
    EXPECT_EQ(windows.launches.size(), 1U);
}

TEST_F(ControlSessionStart, EachStepFailsWithItsOwnError) {
    struct Case {
        const char* name;
        std::function<void(FakeWindows&, ExternalSessions&)> arrange;
        ProjectRef project;
        std::int64_t code;
        std::string message;
        std::string hint;
    };
    const Case cases[] = {
        {"a person's window", [](FakeWindows& w, ExternalSessions&) { w.holding["p-1"] = "main"; }, by_id("p-1"),
         -32002, "this project is open in a Tavik window", "close the project in Tavik, then run tavik open again"},
        {"launch failed", [](FakeWindows& w, ExternalSessions&) { w.launched = std::unexpected(std::string("boom")); },
         ProjectRef{ProjectRef::Path{"/p"}}, -32003, "could not open the project: boom", "tavik open <project-id|folder>"},
        {"window closed", [](FakeWindows& w, ExternalSessions&) { w.project_ids.clear(); }, by_id("p-1"), -32003,
         "the project window closed before the session started", "retry tavik open"},
        {"no project", [](FakeWindows& w, ExternalSessions&) { w.project_ids["editor-5"] = std::optional<std::string>(); },
         by_id("p-1"), -32003, "the project window has no open project", "tavik open <project-id|folder>"},
        {"held by a session",
         [](FakeWindows& w, ExternalSessions& r) {
             w.holding["p-1"] = "editor-1";
             w.project_ids["editor-1"] = std::optional<std::string>("p-1");
             r.adopt_window("editor-1");
             (void)r.expect(SessionInfo{"s-old", "p-1", "x"}, "editor-1");
         },
         by_id("p-1"), -32005, "session s-old is already working in this project",
         "keep using it (--session s-old), or end it with tavik close --session s-old"},
        {"window gone before the request",
         [](FakeWindows& w, ExternalSessions&) {
             w.launched = std::string("editor-9");
             w.project_ids["editor-9"] = std::optional<std::string>("p-9");
         },
         by_id("p-9"), -32000, "could not reach the project window: the window editor-9 is gone", "retry tavik open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows = FakeWindows{};
        registry = std::make_shared<ExternalSessions>();
        c.arrange(windows, *registry);
        const Started got = run(c.project);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), (ControlError{c.code, c.message, c.hint}));
        if (c.code == -32002) {
            EXPECT_TRUE(windows.launches.empty());
        }
    }
    // The undelivered request left no waiting entry behind.
    EXPECT_TRUE(registry->expect(SessionInfo{"retry", "p-9", "x"}, "editor-9"));
}

TEST_F(ControlSessionStart, ARefusalOfTheWindowEndsTheStart) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    auto started = begin(by_id("p-1"));
    const std::string id = turn_request().at("sessionId");
    ipc::testing::Recorder recorder;
    ASSERT_TRUE(dispatcher.invoke(ipc::testing::make_call(
        "external_agent_turn_refused", nlohmann::json{{"sessionId", id}, {"reason", "sign in to use the agent"}},
        "editor-5", shell.get(), recorder)));
    EXPECT_EQ(ipc::testing::show(recorder.wait()), "json:null");

    const Started got = started.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              (ControlError{-32001, "sign in to use the agent", "fix what the error names, then retry tavik open"}));
    EXPECT_FALSE(registry->attach(id, Route{}, "chat"));
}

TEST_F(ControlSessionStart, NoRouteInTimeWithdrawsTheSession) {
    auto started = begin(by_id("p-1"));
    const std::string id = turn_request().at("sessionId");
    clock.pass_all();
    const Started got = started.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (ControlError{-32001, "the project window did not start the session", "retry tavik open"}));
    // A turn that attaches late gets nothing, and the window is free.
    EXPECT_FALSE(registry->attach(id, Route{}, "chat"));
    EXPECT_TRUE(registry->expect(SessionInfo{"next", "p", "x"}, "editor-5"));
}

TEST_F(ControlSessionStart, TheServersStopAnswersAWaitingStart) {
    const auto stop = std::make_shared<WaitStop>();
    auto started = begin(by_id("p-1"), stop);
    const std::string id = turn_request().at("sessionId");
    stop->stop();  // the limit itself never passes here
    const ControlError stopped{-32000, "could not reach the project window: command-line control stopped",
                               "retry tavik open"};
    const Started got = started.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), stopped);
    EXPECT_FALSE(registry->attach(id, Route{}, "chat"));
    // A start that comes after the stop opens nothing and waits for nothing.
    EXPECT_EQ(begin(by_id("p-2"), stop).get().error(), stopped);
    EXPECT_EQ(windows.launches.size(), 1U);
}

TEST(ControlDeadline, AStoppableLimitExpiresOnceAtTheLimitOrTheStop) {
    struct Case {
        const char* name;
        bool limit_first;
        bool stop_first;
        bool disarm_first;
        int expiries;
    } cases[] = {
        {"the limit, then the stop", true, false, false, 1},
        {"the stop, then the limit", false, true, false, 1},
        {"disarmed before either", false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        const auto stop = std::make_shared<WaitStop>();
        int expiries = 0;
        const auto disarm = stoppable(clock.deadline(), stop)(std::chrono::milliseconds(5), [&] { ++expiries; });
        if (c.disarm_first) disarm();
        if (c.limit_first) clock.pass_all();
        stop->stop();
        if (c.stop_first) clock.pass_all();
        EXPECT_EQ(expiries, c.expiries);
    }
    // Armed after the stop: expires as it is armed.
    const auto stopped = std::make_shared<WaitStop>();
    stopped->stop();
    int late = 0;
    TestClock clock;
    (void)stoppable(clock.deadline(), stopped)(std::chrono::milliseconds(5), [&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_TRUE(stopped->stopped());
}

TEST(ControlDeadline, TheRealLimitPassesOnceUnlessDisarmed) {
    std::promise<void> passed;
    std::atomic<int> fired{0};
    const auto disarm_late = steady_deadline()(std::chrono::milliseconds(5), [&] {
        if (fired.fetch_add(1) == 0) passed.set_value();
    });
    ASSERT_EQ(passed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    disarm_late();  // after it ran: nothing happens

    std::atomic<bool> early{false};
    steady_deadline()(std::chrono::milliseconds(2000), [&] { early = true; })();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(early.load());
    EXPECT_EQ(fired.load(), 1);
}

}  // namespace
}  // namespace tavik::control::session_start
