#include "ipc/dispatch.hpp"

#include <atomic>
#include <future>
#include <latch>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/pending_editor_activation.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/front_window.hpp"
#include "ipc_test_support.hpp"

namespace tavik::ipc {
namespace {

using testing::FakeApp;
using testing::FakeSessions;
using testing::json_string;
using testing::Recorder;
using testing::show;
using json = nlohmann::json;

class Dispatch : public ::testing::Test {
protected:
    // Calls the dispatcher as the shell does: not taken means "not found".
    Recorder call(std::string command, CallBody body = json::object(),
                  std::string label = "main") {
        Recorder recorder;
        IpcCall c = testing::make_call(std::move(command), std::move(body), std::move(label),
                                       &app, recorder);
        if (!dispatcher.invoke(std::move(c))) {
            EXPECT_EQ(recorder.count(), 0u) << "a call not taken must stay unanswered";
            c.reply.answer(command_not_found(c.command));
        }
        return recorder;
    }

    FakeApp app;
    CommandDispatcher dispatcher;
};

TEST_F(Dispatch, UnknownNamesAreLeftToTheCallerUnanswered) {
    for (std::string name : {"Undo", "undo ", "get_app_debug_info", "get_media_stream_origin",
                             "plugin:window|close", ""}) {
        Recorder r;
        IpcCall c = testing::make_call(name, json::object(), "main", &app, r);
        EXPECT_FALSE(dispatcher.invoke(std::move(c))) << name;
        EXPECT_EQ(c.command, name) << "the call must be left as it was";
        EXPECT_EQ(r.count(), 0u);
        c.reply.answer(command_not_found(c.command));
        EXPECT_EQ(show(r.wait()), "error:" + json_string("Command " + name + " not found"));
    }
}

TEST(HandleCall, AnswersNotFoundWithTheNameAsSent) {
    FakeApp app;
    Recorder r;
    handle_call(testing::make_call("Undo ", json::object(), "main", &app, r));
    EXPECT_EQ(show(r.wait()), R"(error:"Command Undo  not found")");
    EXPECT_EQ(r.count(), 1u);
}

TEST_F(Dispatch, CommandsWithoutABodyAnswerWhichSubsystemIsMissing) {
    for (const char* name : {"undo" /* async */, "get_cli_control_enabled" /* sync */}) {
        Recorder r = call(name);
        const auto answer = json::parse(std::get<AnswerError>(r.wait()).text);
        EXPECT_EQ(answer["code"], "Internal") << name;
        const std::string details = answer["details"];
        EXPECT_NE(details.find(std::string("command `") + name + "` is not available yet"),
                  std::string::npos)
            << details;
        EXPECT_EQ(r.count(), 1u);
    }
    const auto details = json::parse(std::get<AnswerError>(call("undo").wait()).text)["details"];
    EXPECT_NE(details.get<std::string>().find("Sequence transactions and undo is not built"),
              std::string::npos);
}

TEST_F(Dispatch, RegistrationFillsOnlyMatchingEmptySlots) {
    auto body = [](const IpcCall&) -> Answer { return null_answer(); };
    EXPECT_TRUE(dispatcher.register_handler("get_cli_control_enabled", body));
    struct Case {
        const char* name;
        SyncHandler handler;
    };
    const Case refused[] = {
        {"get_cli_control_enabled", body},  // already has a body
        {"no_such_command", body},          // not in the table
        {"get_app_debug_info", body},       // listed, but not compiled here
        {"confirm_app_quit", body},         // asynchronous
        {"skill_installed", SyncHandler{}},  // no body at all
    };
    for (const auto& c : refused) {
        auto result = dispatcher.register_handler(c.name, c.handler);
        EXPECT_FALSE(result) << c.name;
    }
    auto async_body = [](const IpcCall&) -> runtime::Task<Answer> { co_return null_answer(); };
    EXPECT_FALSE(register_async_handler(dispatcher, "skill_installed", async_body));
    EXPECT_TRUE(register_async_handler(dispatcher, "confirm_app_quit", async_body));
    EXPECT_EQ(show(call("confirm_app_quit").wait()), "json:null");
}

TEST_F(Dispatch, SynchronousCommandsAnswerOnceBeforeInvokeReturns) {
    ASSERT_TRUE(dispatcher.register_handler("set_window_title", [](const IpcCall& call) {
        auto title = json_arg<std::string>(call, "title");
        if (!title) return Answer(message_failure(title.error().message));
        return json_answer(json{{"title", *title}, {"window", call.window_label}});
    }));
    struct Case {
        CallBody body;
        std::string answer;
    };
    const Case cases[] = {
        {json{{"title", "Cut 3"}, {"unused", 1}}, R"(json:{"title":"Cut 3","window":"main"})"},
        {json::object(),
         "error:" + json_string("invalid args `title` for command `set_window_title`: command "
                                "set_window_title missing required key title")},
        {json{{"title", 5}}, "error:" + json_string("invalid args `title` for command "
                                                    "`set_window_title`: invalid type: integer "
                                                    "`5`, expected a string")},
    };
    for (const auto& c : cases) {
        Recorder r;
        ASSERT_TRUE(dispatcher.invoke(testing::make_call("set_window_title", c.body, "main",
                                                         &app, r)));
        ASSERT_EQ(r.count(), 1u);  // already answered, on this thread
        EXPECT_EQ(show(r.wait()), c.answer);
    }
}

TEST_F(Dispatch, AsynchronousCommandsAnswerLaterFromTheirTask) {
    std::latch release(1);
    std::atomic<bool> ran_on_caller{false};
    const auto caller = std::this_thread::get_id();
    ASSERT_TRUE(register_async_handler(
        dispatcher, "open_project", [&](const IpcCall& call) -> runtime::Task<Answer> {
            ran_on_caller = std::this_thread::get_id() == caller;
            release.wait();
            auto path = json_arg<std::string>(call, "path");
            if (!path) co_return message_failure(path.error().message);
            co_return json_answer(*path);
        }));
    Recorder ok = call("open_project", json{{"path", "/p/a"}});
    Recorder missing = call("open_project", json{{"other", 1}});
    Recorder bytes = call("open_project", std::vector<std::uint8_t>{1, 2});
    EXPECT_EQ(ok.count() + missing.count() + bytes.count(), 0u);  // invoke already returned
    release.count_down();
    EXPECT_EQ(show(ok.wait()), R"(json:"/p/a")");
    EXPECT_EQ(show(missing.wait()),
              "error:" + json_string("invalid args `path` for command `open_project`: command "
                                     "open_project missing required key path"));
    EXPECT_EQ(show(bytes.wait()),
              "error:" + json_string("invalid args `path` for command `open_project`: command "
                                     "open_project expected a value for key path but the IPC "
                                     "call used a bytes payload"));
    EXPECT_FALSE(ran_on_caller.load());
    for (auto* r : {&ok, &missing, &bytes}) EXPECT_EQ(r->count(), 1u);
}

TEST_F(Dispatch, AsynchronousAnswersMayArriveInAnotherOrder) {
    std::promise<void> second_answered;
    auto second_done = second_answered.get_future().share();
    ASSERT_TRUE(register_async_handler(
        dispatcher, "open_project", [&](const IpcCall& call) -> runtime::Task<Answer> {
            auto path = json_arg<std::string>(call, "path");
            if (*path == "first") {
                // Waits off the async pool until the later call has answered.
                co_await runtime::spawn_blocking([&] { second_done.wait(); });
            }
            co_return json_answer(*path);
        }));
    Recorder first = call("open_project", json{{"path", "first"}});
    Recorder second = call("open_project", json{{"path", "second"}});
    EXPECT_EQ(show(second.wait()), R"(json:"second")");
    EXPECT_EQ(first.count(), 0u);
    second_answered.set_value();
    EXPECT_EQ(show(first.wait()), R"(json:"first")");
}

TEST_F(Dispatch, BodiesThatThrowStillAnswerOnce) {
    ASSERT_TRUE(dispatcher.register_handler(
        "skill_installed", [](const IpcCall&) -> Answer { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(register_async_handler(dispatcher, "open_project",
                                       [](const IpcCall&) -> runtime::Task<Answer> {
                                           throw std::runtime_error("async boom");
                                           co_return null_answer();
                                       }));
    for (const char* name : {"skill_installed", "open_project"}) {
        Recorder r = call(name);
        const auto answer = json::parse(std::get<AnswerError>(r.wait()).text);
        EXPECT_EQ(answer["code"], "Internal");
        EXPECT_NE(answer["details"].get<std::string>().find("boom"), std::string::npos);
        EXPECT_EQ(r.count(), 1u);
    }
}

TEST_F(Dispatch, FrontWindowGateRefusesMonitorCommandsFromBackgroundEditors) {
    auto sessions = std::make_shared<FakeSessions>();
    sessions->foreground = "editor-1";
    const std::string refused = "error:" + json_string(kFrontWindowRefusal);
    ASSERT_TRUE(register_async_handler(
        dispatcher, "metal_scrub",
        [](const IpcCall&) -> runtime::Task<Answer> { co_return json_answer("scrubbed"); }));
    ASSERT_TRUE(register_async_handler(
        dispatcher, "scrub_source_frame",
        [](const IpcCall&) -> runtime::Task<Answer> { co_return json_answer("source"); }));
    struct Case {
        const char* label;
        const char* command;
        std::string answer;
    };
    const Case cases[] = {
        {"editor-2", "metal_scrub", refused},
        {"main", "metal_scrub", refused},
        {"editor-", "metal_scrub", refused},
        {"editor-1", "metal_scrub", R"(json:"scrubbed")"},
        {"project-manager", "metal_scrub", R"(json:"scrubbed")"},
        {"monitor-program", "metal_scrub", R"(json:"scrubbed")"},
        {"editor", "metal_scrub", R"(json:"scrubbed")"},
        {"editor-2", "scrub_source_frame", R"(json:"source")"},
        // The gate looks before the table: a gated name this build does not
        // compile is refused, not reported missing.
        {"editor-2", "debug_capture_program_png", refused},
    };
    // Without a session registry the gate lets everything through.
    EXPECT_EQ(show(call("metal_scrub", json::object(), "editor-2").wait()), R"(json:"scrubbed")");
    ASSERT_TRUE(app.managed().manage<ProjectSessionsView>(sessions));
    for (const auto& c : cases) {
        Recorder r = call(c.command, json::object(), c.label);
        EXPECT_EQ(show(r.wait()), c.answer) << c.label << " " << c.command;
        EXPECT_EQ(r.count(), 1u);
    }
}

TEST_F(Dispatch, PendingEditorActivationIsTakenOnce) {
    app_editor_activation::set_pending_editor_activation(
        app_editor_activation::EditorWindowActivation{"act-1", std::nullopt, "ws", true,
                                                      std::nullopt});
    EXPECT_EQ(show(call("take_pending_editor_window_activation", json("ignored")).wait()),
              R"(json:{"activationId":"act-1","devAuthBypassEmail":null,)"
              R"("initialWorkspace":"ws","frameCanvas":true,"guide":null})");
    EXPECT_EQ(show(call("take_pending_editor_window_activation").wait()), "json:null");
}

TEST_F(Dispatch, FailedActivationRecoveryReachesTheProjectManager) {
    struct Case {
        std::set<std::string> windows;
        std::set<std::string> failing_events;
        std::string answer;
        std::string event;  // the one event delivered, if any
        std::string error;  // its error text
    };
    const Case cases[] = {
        {{"project-manager"}, {}, "json:null", "tavik://editor-window-activation-recovery",
         "no project"},
        {{"project-manager"},
         {"tavik://editor-window-activation-recovery"},
         "json:null",
         "tavik://editor-window-activation-settled",
         "no project (Manager recovery event failed: project-manager window not found)"},
        {{}, {}, "error:" + json_string("project-manager window not found"), "", ""},
    };
    for (const auto& c : cases) {
        FakeApp fake;
        fake.windows = c.windows;
        fake.failing_events = c.failing_events;
        Recorder r;
        ASSERT_TRUE(dispatcher.invoke(testing::make_call(
            "request_failed_editor_window_activation_recovery",
            json{{"activationId", "act-9"}, {"error", "no project"}}, "main", &fake, r)));
        EXPECT_EQ(show(r.wait()), c.answer);
        const auto emitted = fake.emitted();
        ASSERT_EQ(emitted.size(), c.event.empty() ? 0u : 1u);
        if (!c.event.empty()) {
            EXPECT_EQ(emitted[0].label, "project-manager");
            EXPECT_EQ(emitted[0].event, c.event);
            EXPECT_EQ(emitted[0].payload, (json{{"activationId", "act-9"}, {"error", c.error}}));
        }
    }
    // Arguments are read in order: the first missing one is reported.
    EXPECT_EQ(show(call("request_failed_editor_window_activation_recovery",
                        json{{"error", "x"}})
                       .wait()),
              "error:" + json_string("invalid args `activationId` for command "
                                     "`request_failed_editor_window_activation_recovery`: "
                                     "command request_failed_editor_window_activation_recovery "
                                     "missing required key activationId"));
}

}  // namespace
}  // namespace tavik::ipc
