#include "app/lib.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "html_composition/engine.hpp"
#include "ipc/dispatch.hpp"
#include "preview/metal_preview_state.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/session_workspace.hpp"
#include "support/fake_shell.hpp"

namespace tavik {
namespace {

TEST(EntryModeTest, OneShotModesByWholeArgument) {
    const std::pair<std::vector<std::string>, EntryMode> cases[] = {
        {{"tavik-app"}, EntryMode::application},
        {{"tavik-app", "--background"}, EntryMode::application},
        {{"tavik-app", "--remove-command-path"}, EntryMode::remove_command_path},
        {{"tavik-app", "--dreamina-mcp-stdio"}, EntryMode::dreamina_mcp_stdio},
        // The stdio MCP mode wins wherever it stands.
        {{"tavik-app", "--remove-command-path", "--dreamina-mcp-stdio"}, EntryMode::dreamina_mcp_stdio},
        {{"--dreamina-mcp-stdio"}, EntryMode::dreamina_mcp_stdio},
        {{"tavik-app", "--dreamina-mcp-stdio=1", "--remove-command-path="}, EntryMode::application},
    };
    for (const auto& [args, mode] : cases) {
        EXPECT_EQ(entry_mode(args), mode) << ::testing::PrintToString(args);
    }
}

// The Dreamina server mode is a real server now (it reads standard input
// until it ends); its tests start it as a child of their own.
// The uninstaller's entry removes only links to this program's own
// command; a build without one (the tests') has nothing to remove.
TEST(EntryModeTest, RemovingTheCommandLinkWithoutACommandSucceedsQuietly) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_one_shot(EntryMode::remove_command_path), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The bodies built so far answer through the dispatcher; the rest still
// say that they are not available yet.
TEST(RegisterCommands, TheBuiltBodiesAnswerInTheirRowsForm) {
    using nlohmann::json;
    ipc::CommandDispatcher dispatcher;
    register_commands(dispatcher);

    test::FakeShell& shell = test::FakeShell::make({"main", "project-manager", "editor-2"});
    auto sessions = std::make_shared<ipc::testing::FakeSessions>();
    sessions->foreground = "editor-2";
    shell.managed().manage<ipc::ProjectSessionsView>(sessions);
    shell.managed().manage(std::make_shared<preview::MetalPreviewState>());
    test::FakeShell& bare = test::FakeShell::make({"project-manager"});

    auto call = [&](std::string command, ipc::CallBody body, std::string label = "main",
                    platform::AppHandle* app = nullptr) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(
            std::move(command), std::move(body), std::move(label), app ? app : &shell, r)));
        return ipc::testing::show(r.wait());
    };
    const std::string io_only_in_development =
        R"(error:{"code":"Io","details":"QA is available only in development builds."})";
    struct Case {
        std::string command;
        json body;
        std::string label;
        platform::AppHandle* app;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"session_snapshot_schema_version", json::object(), "main", nullptr, "json:1"},
        {"release_session_workspace_checkpoint", json::object(), "main", nullptr, "json:null"},
        {"get_foreground_editor_window", json::object(), "main", nullptr, R"(json:"editor-2")"},
        {"get_foreground_editor_window", json::object(), "main", &bare, R"(json:"")"},
        {"resume_home_parked_project", json::object(), "editor-2", nullptr, "json:null"},
        {"resume_home_parked_project", json::object(), "project-manager", &bare,
         R"(error:"main window not found")"},
        {"dev_qa_read", json::object(), "main", nullptr, io_only_in_development},
        {"dev_qa_quit", json{{"x", 1}}, "editor-2", nullptr, io_only_in_development},
        {"dev_qa_read", json::object(), "dev-qa", nullptr, io_only_in_development},
        // Preview commands come from the editor window in front (the gate's rule).
        {"get_source_playback_capabilities", json::object(), "editor-2", nullptr,
         R"(json:{"backendOwnsAudio":true,"backendOwnsMeter":true})"},
        {"get_preview_capabilities", json::object(), "main", nullptr,
         R"(json:{"textRaster":true,"captions":true})"},
        {"release_program_color_baseline", json{{"baselineId", 1}}, "editor-2", nullptr, "json:null"},
        {"release_program_spatial_baseline", json{{"baselineId", 1}}, "editor-2", nullptr, "json:null"},
        {"set_program_scope_capture_enabled", json{{"enabled", true}}, "editor-2", nullptr, "json:null"},
        {"set_program_scope_capture_enabled", json{{"enabled", false}}, "editor-2", nullptr, "json:null"},
        {"set_program_scope_capture_enabled", json::object(), "editor-2", nullptr,
         R"(error:"invalid args `enabled` for command `set_program_scope_capture_enabled`: command set_program_scope_capture_enabled missing required key enabled")"},
        {"set_program_scope_capture_enabled", json{{"enabled", true}}, "main", &bare,
         R"(error:"state not managed for field `metalState` on command `set_program_scope_capture_enabled`")"},
        {"html_engine_available", json::object(), "main", nullptr, "json:false"},
        {"local_agent_generation_models", json{{"ignored", 1}}, "main", nullptr, "json:[]"},
        {"set_window_title", json{{"title", "\u3000 Cut 1\t"}}, "editor-2", nullptr, "json:null"},
        {"activate_project_manager_window", json::object(), "main", nullptr, "json:null"},
        {"dismiss_project_manager_window", json::object(), "main", nullptr, "json:null"},
        {"recover_window", json{{"label", "monitor-source"}}, "main", nullptr,
         R"(error:"monitor-source window not found")"},
        {"open_project", json{{"path", "/p"}}, "main", nullptr,
         R"(error:{"code":"Io","details":"Open a project folder, not a file: /p"})"},
        {"update_project_name", json{{"name", " \t"}}, "main", nullptr,
         R"(error:{"code":"EditRejected","details":"Project name cannot be empty"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.command, c.body, c.label, c.app), c.answer) << c.command << " " << c.body;
    }
    const std::vector<std::string> shown{"show main", "focus main", "title Tavik - Cut 1 in editor-2",
                                         "hide project-manager"};
    EXPECT_EQ(shell.calls(), shown);

    // The engine's flag is read at each call.
    html_composition::ENGINE_RUNNING.store(true, std::memory_order_release);
    EXPECT_EQ(call("html_engine_available", json::object()), "json:true");
    html_composition::ENGINE_RUNNING.store(false, std::memory_order_release);
    EXPECT_EQ(call("html_engine_available", json::object()), "json:false");
}

}  // namespace
}  // namespace tavik
