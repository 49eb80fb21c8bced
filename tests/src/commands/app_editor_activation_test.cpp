// The hand-over between the project manager's page and the editor's page,
// through the invoke handler as the pages call it.

#include "commands/app_editor_activation.hpp"

#include <gtest/gtest.h>

#include <future>

#include "ipc/answer.hpp"
#include "ipc/dispatch.hpp"
#include "src/app_handlers/quit_test_support.hpp"
#include "support/fake_shell.hpp"

namespace tavik::app_editor_activation {
namespace {

using test::EmittedEvent;
using test::FakeShell;

class EditorActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_pending_editor_activation(std::nullopt);
        register_commands(dispatcher);
    }

    FakeShell& shell_with(std::vector<std::string> labels = {"main", "project-manager"}) {
        FakeShell& shell = FakeShell::make(std::move(labels));
        shell.managed().manage(std::static_pointer_cast<app_handlers::ProjectWindows>(windows));
        return shell;
    }

    // The answer's JSON text, or the failure's text prefixed with "error: ".
    std::string call(FakeShell& shell, std::string command, nlohmann::json args,
                     std::string label = "main") {
        auto promise = std::make_shared<std::promise<ipc::Answer>>();
        auto answered = promise->get_future();
        EXPECT_TRUE(dispatcher.invoke(ipc::IpcCall{
            .command = std::move(command), .body = std::move(args), .window_label = std::move(label),
            .app = &shell, .reply = ipc::Reply([promise](ipc::Answer a) { promise->set_value(std::move(a)); })}));
        ipc::Answer answer = answered.get();
        if (auto* json = std::get_if<ipc::AnswerJson>(&answer)) return json->text;
        return "error: " + nlohmann::json::parse(std::get<ipc::AnswerError>(answer).text).get<std::string>();
    }

    static EmittedEvent settled(std::string id, nlohmann::json error) {
        return {"project-manager", "tavik://editor-window-activation-settled",
                {{"activationId", std::move(id)}, {"error", std::move(error)}}};
    }

    ipc::CommandDispatcher dispatcher;
    std::shared_ptr<test::FakeProjectWindows> windows = std::make_shared<test::FakeProjectWindows>();
};

TEST_F(EditorActivationTest, TheLatestActivationIsPendingUntilTaken) {
    FakeShell& shell = shell_with();
    EXPECT_EQ(call(shell, "activate_editor_window", {{"activationId", "a"}}, "project-manager"), "null");
    EXPECT_EQ(call(shell, "activate_editor_window",
                   {{"activationId", "b"}, {"frameCanvas", true}, {"guide", "tour"}}, "project-manager"),
              "null");
    const nlohmann::json second{{"activationId", "b"}, {"devAuthBypassEmail", nullptr},
                                {"initialWorkspace", nullptr}, {"frameCanvas", true}, {"guide", "tour"}};
    ASSERT_EQ(shell.events().size(), 2u);
    EXPECT_EQ(shell.events()[1], (EmittedEvent{"main", "tavik://editor-window-activate", second}));
    EXPECT_EQ(call(shell, "take_pending_editor_window_activation", nlohmann::json::object()),
              R"({"activationId":"b","devAuthBypassEmail":null,"initialWorkspace":null,"frameCanvas":true,"guide":"tour"})");
    EXPECT_EQ(call(shell, "take_pending_editor_window_activation", nlohmann::json::object()), "null");

    // Without an editor window the event cannot go out; the activation
    // still waits for the page to ask.
    FakeShell& alone = shell_with({"project-manager"});
    EXPECT_EQ(call(alone, "activate_editor_window", {{"activationId", "c"}}, "project-manager"),
              "error: main window not found");
    EXPECT_EQ(take_pending_editor_window_activation()->activation_id, "c");
}

TEST_F(EditorActivationTest, CompletionBringsTheEditorForwardWhateverIsPending) {
    FakeShell& shell = shell_with();
    set_pending_editor_activation(EditorWindowActivation{"pending"});
    EXPECT_EQ(call(shell, "complete_editor_window_activation", {{"activationId", "other"}}), "null");
    EXPECT_EQ(take_pending_editor_window_activation()->activation_id, "pending");
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show main", "focus main", "hide project-manager"}));
    EXPECT_EQ(shell.events(), std::vector<EmittedEvent>{settled("other", nullptr)});
    EXPECT_EQ(windows->calls(), std::vector<std::string>{"end_park"});

    set_pending_editor_activation(EditorWindowActivation{"x"});
    EXPECT_EQ(call(shell, "complete_editor_window_activation", {{"activationId", "x"}}), "null");
    EXPECT_EQ(take_pending_editor_window_activation(), std::nullopt);
}

TEST_F(EditorActivationTest, FailureRollsTheEditorBack) {
    FakeShell& shell = shell_with();
    windows->holding = {"main"};
    set_pending_editor_activation(EditorWindowActivation{"x"});
    EXPECT_EQ(call(shell, "fail_editor_window_activation", {{"error", "could not open"}}), R"("could not open")");
    EXPECT_EQ(take_pending_editor_window_activation(), std::nullopt);
    EXPECT_TRUE(windows->holding.empty());
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"reload main"});

    // Even unsaved changes go: the project never opened in the editor.
    windows->holding = {"main"};
    windows->unsaved = {"main"};
    windows->close_failures["main"] = "disk gone";
    EXPECT_EQ(call(shell, "fail_editor_window_activation", {{"error", "could not open"}}),
              R"x("could not open (backend rollback failed: disk gone)")x");
    EXPECT_EQ(shell.calls().back(), "reload main");
}

TEST_F(EditorActivationTest, AbandonKeepsUnsavedWork) {
    struct Case {
        const char* name;
        std::vector<std::string> holding;
        bool unsaved;
        const char* failure;
        std::string answer;
        bool closed;
        bool reloaded;
    };
    const Case cases[] = {
        {"clean project", {"main"}, false, nullptr, "null", true, true},
        {"unsaved changes", {"main"}, true, nullptr, "null", false, true},
        {"no project", {}, false, nullptr, "null", false, true},
        {"close fails", {"main"}, false, "disk gone", "error: disk gone", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows = std::make_shared<test::FakeProjectWindows>();
        windows->holding = c.holding;
        if (c.unsaved) windows->unsaved = {"main"};
        if (c.failure) windows->close_failures["main"] = c.failure;
        FakeShell& shell = shell_with();
        set_pending_editor_activation(EditorWindowActivation{"x"});
        EXPECT_EQ(call(shell, "abandon_editor_window_activation", {{"activationId", "x"}}), c.answer);
        EXPECT_EQ(take_pending_editor_window_activation(), std::nullopt);
        EXPECT_EQ(windows->holding.empty(), c.closed || c.holding.empty());
        EXPECT_EQ(shell.calls(), c.reloaded ? std::vector<std::string>{"reload main"} : std::vector<std::string>{});
    }
}

TEST_F(EditorActivationTest, TheProjectManagerTakesOverAfterAFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        std::vector<std::string> holding;
        bool parked;
        std::vector<std::string> calls;
        std::string error;
    };
    const std::vector<std::string> both{"main", "project-manager"};
    const Case cases[] = {
        {"nothing open", both, {}, false, {"show project-manager", "focus project-manager", "hide main"}, "e"},
        {"a project is parked", both, {"project-manager"}, true,
         {"show project-manager", "focus project-manager", "hide main"}, "e"},
        {"a project is still open", both, {"project-manager"}, false, {},
         "e (native recovery failed: Project Manager cannot become visible while a project is still open)"},
        {"no editor window", {"project-manager"}, {}, false, {"show project-manager", "focus project-manager"},
         "e (native recovery failed: main window not found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows = std::make_shared<test::FakeProjectWindows>();
        windows->holding = c.holding;
        windows->parked = c.parked;
        FakeShell& shell = shell_with(c.labels);
        EXPECT_EQ(call(shell, "complete_failed_editor_window_activation", {{"activationId", "x"}, {"error", "e"}},
                       "project-manager"),
                  "null");
        EXPECT_EQ(shell.calls(), c.calls);
        EXPECT_EQ(shell.events(), std::vector<EmittedEvent>{settled("x", c.error)});
    }
    // Without the project manager not even the settled event arrives.
    FakeShell& alone = shell_with({"main"});
    EXPECT_EQ(call(alone, "complete_failed_editor_window_activation", {{"activationId", "x"}, {"error", "e"}}),
              "error: project-manager window not found");
}

TEST_F(EditorActivationTest, MissingArgumentsAreRefusedByName) {
    FakeShell& shell = shell_with();
    EXPECT_NE(call(shell, "abandon_editor_window_activation", nlohmann::json::object()).find("activationId"),
              std::string::npos);
    EXPECT_NE(call(shell, "complete_failed_editor_window_activation", {{"activationId", "x"}}).find("`error`"),
              std::string::npos);
    EXPECT_TRUE(windows->calls().empty());
}

}  // namespace
}  // namespace tavik::app_editor_activation
