#include "menu/mod.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "ipc/call.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "menu/relabel.hpp"
#include "menu/state.hpp"
#include "src/app_handlers/quit_test_support.hpp"
#include "support/fake_shell.hpp"

namespace tavik::menu {
namespace {

using test::EmittedEvent;
using test::FakeShell;

// The shell's side of the bar: kept as values, whole replacements counted,
// the application's item handler kept to choose items with.
class RecordingHost final : public MenuHost {
public:
    std::optional<MenuBar> bar;
    int replaced = 0;
    int installs = 0;
    std::function<void(std::string)> handler;

    std::optional<std::vector<std::unique_ptr<MenuNode>>> shown() override {
        if (!bar) return std::nullopt;
        return ValueNode::nodes(*bar);
    }
    MenuResult show(MenuBar fresh) override {
        bar = std::move(fresh);
        ++replaced;
        return {};
    }
    MenuResult run_on_menu_thread(const std::function<MenuResult()>& work) override {
        ++installs;
        return work();
    }
    void set_activation_handler(std::function<void(std::string)> h) override { handler = std::move(h); }

    MenuEntry* find(std::string_view id) { return bar ? find_in(*bar, id) : nullptr; }

private:
    static MenuEntry* find_in(std::vector<MenuEntry>& entries, std::string_view id) {
        for (MenuEntry& entry : entries) {
            if (entry.id == id) return &entry;
            if (MenuEntry* inner = find_in(entry.children, id)) return inner;
        }
        return nullptr;
    }
};

class Foreground final : public ipc::ProjectSessionsView {
public:
    explicit Foreground(std::string label) : label_(std::move(label)) {}
    std::shared_ptr<state::ProjectSession> for_window(std::string_view) const override { return nullptr; }
    std::string foreground_label() const override { return label_; }

private:
    std::string label_;
};

std::vector<EmittedEvent> menu_actions(const FakeShell& shell) {
    std::vector<EmittedEvent> out;
    for (const EmittedEvent& event : shell.events()) {
        if (event.event == MENU_ACTION_EVENT) out.push_back(event);
    }
    return out;
}

class MenuModule : public testing::Test {
protected:
    void SetUp() override { reset_menu_state(); }

    // A shell with "main" in front and shown, and its bar set up.
    FakeShell& set_up_shell(std::vector<std::string> labels = {"main", "project-manager"},
                            std::string foreground = "main") {
        FakeShell& shell = FakeShell::make(std::move(labels));
        shell.managed().manage<MenuHost>(host);
        shell.managed().manage<ipc::ProjectSessionsView>(std::make_shared<Foreground>(foreground));
        auto set_up = setup_menu(shell);
        EXPECT_TRUE(set_up) << (set_up ? "" : set_up.error().to_string());
        return shell;
    }

    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

TEST_F(MenuModule, SetupShowsTheEnglishBarAndTakesTheItems) {
    write_menu_state("ko", true);
    FakeShell& shell = set_up_shell();
    EXPECT_EQ(read_menu_state(), (MenuState{"en", false}));
    EXPECT_EQ(host->replaced, 1);
    EXPECT_EQ(host->find("save")->text, "Save");
    EXPECT_FALSE(host->find("save")->enabled);
    ASSERT_TRUE(host->handler);
    shell.set_visible("main", true);
    host->handler("markIn");
    EXPECT_EQ(menu_actions(shell), (std::vector<EmittedEvent>{{"main", "menu-action", "markIn"}}));

    // A shell that shows no bar cannot start.
    FakeShell& bare = FakeShell::make();
    auto failed = setup_menu(bare);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("the desktop shell shows no menu bar"), std::string::npos);
}

TEST_F(MenuModule, ChosenIdsReachTheActivePageOrNothing) {
    struct Case {
        std::string id;
        bool main_visible;
        std::vector<EmittedEvent> expected;
    };
    const std::vector<Case> cases = {
        {"markIn", true, {{"main", "menu-action", "markIn"}}},
        {"openRecent::/work/a b", true, {{"main", "menu-action", "openRecent::/work/a b"}}},
        {"x", true, {{"main", "menu-action", "x"}}},
        {"save", false, {{"project-manager", "menu-action", "save"}}},
        {"__openRecentEmpty", true, {}},
        {"__anything", false, {}},
    };
    for (const Case& c : cases) {
        FakeShell& shell = set_up_shell();
        shell.set_visible("main", c.main_visible);
        handle_menu_event(shell, c.id);
        EXPECT_EQ(menu_actions(shell), c.expected) << c.id;
    }
}

TEST_F(MenuModule, ForegroundEditorWindowOrTheProjectManager) {
    FakeShell& shown = set_up_shell({"main", "project-manager", "editor-7"}, "editor-7");
    shown.set_visible("editor-7", true);
    emit_to_active_window(shown, "undo");
    FakeShell& hidden = set_up_shell({"main", "project-manager", "editor-7"}, "editor-7");
    hidden.set_visible("main", true);
    emit_to_active_window(hidden, "undo");
    FakeShell& closed = set_up_shell({"main", "project-manager"}, "editor-7");
    emit_to_active_window(closed, "undo");
    EXPECT_EQ(menu_actions(shown), (std::vector<EmittedEvent>{{"editor-7", "menu-action", "undo"}}));
    EXPECT_EQ(menu_actions(hidden), (std::vector<EmittedEvent>{{"project-manager", "menu-action", "undo"}}));
    EXPECT_EQ(menu_actions(closed), (std::vector<EmittedEvent>{{"project-manager", "menu-action", "undo"}}));

    // Not even the project manager: nothing is delivered, nothing fails.
    FakeShell& none = set_up_shell({"main"}, "main");
    emit_to_active_window(none, "undo");
    EXPECT_TRUE(menu_actions(none).empty());
}

TEST_F(MenuModule, QuitAndProjectManagerAreHandledHere) {
    FakeShell& shell = set_up_shell();
    handle_menu_event(shell, "quitApp");
    EXPECT_TRUE(menu_actions(shell).empty());
    // The quit is put to the page of the project manager (no project open).
    EXPECT_EQ(shell.events(),
              (std::vector<EmittedEvent>{{"project-manager", "tavik://app-quit-requested", nullptr}}));

    // The item starts the full rescue, not awaited: "main" is asked to let
    // its project go, and once it has, the project manager takes its place.
    FakeShell& rescued = set_up_shell();
    auto windows = std::make_shared<test::FakeProjectWindows>();
    windows->holding = {"main"};
    windows->main_released_at_look = 1;
    rescued.managed().manage(std::static_pointer_cast<app_handlers::ProjectWindows>(windows));
    handle_menu_event(rescued, "showProjectManager");
    const std::vector<std::string> handed_over{"reload main", "show project-manager",
                                               "focus project-manager", "hide main"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto calls = rescued.calls();
    while (calls.size() < handed_over.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        calls = rescued.calls();
    }
    EXPECT_EQ(calls, handed_over);
    EXPECT_EQ(rescued.events(),
              (std::vector<EmittedEvent>{{"main", "tavik://main-window-close-requested", nullptr}}));
    EXPECT_TRUE(windows->calls().empty());  // the page closed it; nothing closed natively
}

TEST_F(MenuModule, ALanguageChoiceRelabelsAndStillTellsThePage) {
    FakeShell& shell = set_up_shell();
    shell.set_visible("main", true);
    // The click toggled the shown check item; the rebuild puts it right.
    host->find("lang:en")->checked = false;
    host->handler("lang:en");
    EXPECT_TRUE(host->find("lang:en")->checked);
    EXPECT_FALSE(host->find("lang:ko")->checked);
    host->handler("lang:ko");
    EXPECT_EQ(read_menu_state(), (MenuState{"ko", false}));
    EXPECT_EQ(host->find("save")->text, "저장");
    EXPECT_TRUE(host->find("lang:ko")->checked);
    EXPECT_FALSE(host->find("lang:en")->checked);
    EXPECT_EQ(host->replaced, 1);  // relabelled in place each time
    EXPECT_EQ(menu_actions(shell), (std::vector<EmittedEvent>{{"main", "menu-action", "lang:en"},
                                                              {"main", "menu-action", "lang:ko"}}));

    // A failed rebuild is dropped; the page still learns the choice.
    FakeShell& no_bar = FakeShell::make();
    no_bar.set_visible("main", true);
    no_bar.managed().manage<ipc::ProjectSessionsView>(std::make_shared<Foreground>("main"));
    handle_menu_event(no_bar, "lang:ko");
    EXPECT_EQ(menu_actions(no_bar), (std::vector<EmittedEvent>{{"main", "menu-action", "lang:ko"}}));
}

TEST_F(MenuModule, ProjectStateRebuildsOnlyWhenItChanges) {
    FakeShell& shell = set_up_shell();
    const int after_setup = host->installs;
    ASSERT_TRUE(update_project_state(shell, false));
    ASSERT_TRUE(update_project_state(shell, false));
    EXPECT_EQ(host->installs, after_setup);

    ASSERT_TRUE(rebuild_menu(shell, "ko"));
    ASSERT_TRUE(update_project_state(shell, true));
    EXPECT_EQ(host->installs, after_setup + 2);
    EXPECT_EQ(host->find("save")->text, "저장");
    EXPECT_TRUE(host->find("save")->enabled);
    EXPECT_TRUE(host->find("openDeleteQueue")->enabled);
    ASSERT_TRUE(update_project_state(shell, true));
    EXPECT_EQ(host->installs, after_setup + 2);
    EXPECT_EQ(host->replaced, 1);
    EXPECT_EQ(read_menu_state(), (MenuState{"ko", true}));

    // Before any state was stored, the first call records it and builds.
    reset_menu_state();
    EXPECT_EQ(record_project_state(false), std::optional<std::string>("en"));
    EXPECT_EQ(record_project_state(false), std::nullopt);
}

TEST_F(MenuModule, CommandsThroughTheDispatcher) {
    static std::once_flag registered;
    std::call_once(registered, [] { ASSERT_TRUE(register_commands(ipc::dispatcher())); });

    FakeShell& shell = set_up_shell();
    FakeShell& bare = FakeShell::make();
    std::vector<std::string> answers;
    auto call = [&](FakeShell& target, std::string command, nlohmann::json args) {
        ipc::handle_call(ipc::IpcCall{
            .command = std::move(command), .body = std::move(args), .window_label = "main",
            .app = &target, .reply = ipc::Reply([&](ipc::Answer a) {
                if (auto* ok = std::get_if<ipc::AnswerJson>(&a)) answers.push_back("ok " + ok->text);
                if (auto* err = std::get_if<ipc::AnswerError>(&a)) answers.push_back("err " + err->text);
            })});
    };
    call(shell, "set_app_locale", {{"locale", "ko"}});
    call(shell, "update_menu_state", {{"hasProject", true}});
    call(bare, "update_menu_state", {{"hasProject", false}});
    call(shell, "update_menu_state", {{"hasProject", "yes"}});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], "ok null");
    EXPECT_EQ(answers[1], "ok null");
    EXPECT_EQ(host->find("closeProject")->text, "프로젝트 닫기");
    EXPECT_TRUE(host->find("closeProject")->enabled);
    // The flag is stored before the bar is built: the shell without a bar
    // fails with the plain message.
    EXPECT_EQ(answers[2], "err \"the desktop shell shows no menu bar\"");
    EXPECT_TRUE(answers[3].starts_with("err \"invalid args `hasProject` for command `update_menu_state`"))
        << answers[3];
}

}  // namespace
}  // namespace tavik::menu
