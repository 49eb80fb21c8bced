#include "platform/shell_services.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_handlers/access_rules.hpp"
#include "app_handlers/permissions.hpp"
#include "support/fake_shell.hpp"

namespace tavik::platform {
namespace {

using nlohmann::json;

const app_handlers::AccessAuthority& access() {
    static const auto resolved = app_handlers::AccessAuthority::resolve(
        app_handlers::permission_vocabulary(), app_handlers::window_capabilities());
    return *resolved;
}

std::string failure(const ipc::Answer& answer) {
    const auto* error = std::get_if<ipc::AnswerError>(&answer);
    return error != nullptr ? json::parse(error->text).get<std::string>() : "";
}

TEST(ShellServicesTest, ServiceCallsAreCheckedByTheCallingWindow) {
    struct Case {
        const char* command;
        json args;
        const char* window;
        const char* failure;      // empty: answered null
        const char* shell_call;   // empty: none
    };
    const Case cases[] = {
        {"plugin:process|restart", json::object(), "main", "", "exit 2147483647"},
        {"plugin:process|exit", {{"code", 3}}, "main", "Command plugin:process|exit not allowed by ACL", ""},
        {"plugin:window|show", {{"label", "project-manager"}}, "main", "", "show project-manager"},
        {"plugin:window|hide", json::object(), "project-manager", "", "hide project-manager"},
        {"plugin:window|set_title", {{"value", "T"}}, "main", "", "title T in main"},
        {"plugin:window|show", json::object(), "dev-qa", "Command plugin:window|show not allowed by ACL", ""},
        {"plugin:window|show", json::object(), "somebody-else", "Command plugin:window|show not allowed by ACL", ""},
        {"plugin:window|show", {{"label", "nowhere"}}, "main", "nowhere window not found", ""},
        // Allowed, but a service this shell does not provide.
        {"plugin:window|maximize", json::object(), "project-manager",
         "Command plugin:window|maximize not found", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.window);
        auto& shell = test::FakeShell::make({"main", "project-manager", "dev-qa"});
        const ipc::Answer answer = call_shell_service(shell, access(), c.command, c.args, c.window);
        EXPECT_EQ(failure(answer), c.failure);
        const auto calls = shell.calls();
        EXPECT_EQ(calls, std::string(c.shell_call).empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.shell_call});
    }
}

TEST(ShellServicesTest, AMonitorGetsAWindowOfItsOwnOnlyUnderItsOwnLabel) {
    const std::string not_a_monitor = "a window of its own is made only for a monitor: monitor-program or monitor-source";
    const std::string bad_position = "the window position must be two finite numbers";
    struct Case {
        const char* name;
        json args;
        const char* window;
        std::string failure;             // empty: answered null
        std::vector<std::string> calls;  // what the shell was asked, in order
        bool exists = false;             // the monitor's window is open already
    };
    const Case cases[] = {
        {"placed where the page asks", {{"label", "monitor-program"}, {"x", 300.4}, {"y", -12}}, "main", "",
         {"create monitor-program", "move monitor-program 300 -12", "show monitor-program"}},
        {"placed by the system", {{"label", "monitor-source"}}, "editor-3", "",
         {"create monitor-source", "show monitor-source"}},
        {"an editor label", {{"label", "editor-9"}}, "main", not_a_monitor, {}},
        {"the main window", {{"label", "main"}}, "main", not_a_monitor, {}},
        {"no label", json::object(), "main", not_a_monitor, {}},
        {"half a position", {{"label", "monitor-program"}, {"x", 3}}, "main", bad_position, {}},
        {"a position in text", {{"label", "monitor-program"}, {"x", "3"}, {"y", 4}}, "main", bad_position, {}},
        {"a window the monitor has already", {{"label", "monitor-source"}}, "main",
         "a window labelled monitor-source already exists", {}, true},
        {"from the project manager", {{"label", "monitor-program"}}, "project-manager",
         "Command plugin:webview|create_webview_window not allowed by ACL", {}},
        {"from a monitor's window", {{"label", "monitor-program"}}, "monitor-source",
         "Command plugin:webview|create_webview_window not allowed by ACL", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> windows{"main", "project-manager", "editor-3"};
        if (c.exists) windows.push_back("monitor-source");
        auto& shell = test::FakeShell::make(windows);
        const ipc::Answer answer =
            call_shell_service(shell, access(), "plugin:webview|create_webview_window", c.args, c.window);
        EXPECT_EQ(failure(answer), c.failure);
        EXPECT_EQ(shell.calls(), c.calls);
    }
}

TEST(ShellServicesTest, PagesCloseOnlyMonitorWindowsAndSendOnlyPageEvents) {
    struct Case {
        const char* command;
        json args;
        const char* window;
        std::string failure;  // empty: answered null
        std::vector<std::string> calls;
        std::vector<test::EmittedEvent> events;
    };
    const json placed = {{"monitor", "program"}};
    const Case cases[] = {
        {"plugin:window|destroy", {{"label", "monitor-program"}}, "main", "", {"destroy monitor-program"}, {}},
        {"plugin:window|destroy", json::object(), "monitor-program", "", {"destroy monitor-program"}, {}},
        {"plugin:window|destroy", {{"label", "project-manager"}}, "main",
         "only a monitor's own window may be destroyed, not 'project-manager'", {}, {}},
        {"plugin:window|destroy", {{"label", "main"}}, "monitor-program",
         "only a monitor's own window may be destroyed, not 'main'", {}, {}},
        {"plugin:window|destroy", {{"label", "monitor-source"}}, "main", "monitor-source window not found", {}, {}},
        {"plugin:window|destroy", {{"label", "monitor-program"}}, "project-manager",
         "Command plugin:window|destroy not allowed by ACL", {}, {}},
        {"plugin:event|emit_to", {{"target", "main"}, {"event", "page://monitor-window-placed"}, {"payload", placed}},
         "monitor-program", "", {}, {{"main", "page://monitor-window-placed", placed}}},
        {"plugin:event|emit_to", {{"target", "main"}, {"event", "preview://monitor-drop"}}, "monitor-program",
         "a page may only send events named page://…, not 'preview://monitor-drop'", {}, {}},
        {"plugin:event|emit_to", {{"target", "main"}, {"event", "page://"}}, "monitor-program",
         "a page may only send events named page://…, not 'page://'", {}, {}},
        {"plugin:event|emit_to", {{"event", "page://x"}}, "monitor-program",
         "emit_to needs a target window and an event name", {}, {}},
        {"plugin:event|emit_to", {{"target", "editor-7"}, {"event", "page://x"}}, "monitor-program",
         "editor-7 window not found", {}, {}},
        {"plugin:event|emit_to", {{"target", "main"}, {"event", "page://x"}}, "somebody-else",
         "Command plugin:event|emit_to not allowed by ACL", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump() + " from " + c.window);
        auto& shell = test::FakeShell::make({"main", "project-manager", "monitor-program"});
        const ipc::Answer answer = call_shell_service(shell, access(), c.command, c.args, c.window);
        EXPECT_EQ(failure(answer), c.failure);
        EXPECT_EQ(shell.calls(), c.calls);
        EXPECT_EQ(shell.events(), c.events);
    }
}

TEST(ShellServicesTest, AllWindowsAreListedByLabel) {
    auto& shell = test::FakeShell::make({"main", "project-manager", "monitor-source"});
    const ipc::Answer answer = call_shell_service(shell, access(), "plugin:window|get_all_windows", json::object(),
                                                  "main");
    const auto* listed = std::get_if<ipc::AnswerJson>(&answer);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(json::parse(listed->text), json({"main", "project-manager", "monitor-source"}));
}

}  // namespace
}  // namespace tavik::platform
