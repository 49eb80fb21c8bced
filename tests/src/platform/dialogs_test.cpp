#include "platform/dialogs.hpp"

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_handlers/access_rules.hpp"
#include "app_handlers/permissions.hpp"
#include "platform/shell_services.hpp"
#include "support/fake_shell.hpp"

namespace tavik::platform {
namespace {

using nlohmann::json;

// Answers as a user would who chose `accept` and the paths given; records
// what it was asked to show.
class ScriptedDialogs final : public DialogService {
public:
    bool accept = true;
    std::optional<std::vector<std::filesystem::path>> chosen;
    std::vector<MessageDialog> messages;
    std::vector<std::pair<std::string, FileDialog>> files;

    bool show_message(const MessageDialog& dialog) override {
        messages.push_back(dialog);
        return accept;
    }
    std::optional<std::vector<std::filesystem::path>> pick_open(const FileDialog& dialog) override {
        files.emplace_back("open", dialog);
        return chosen;
    }
    std::optional<std::filesystem::path> pick_save(const FileDialog& dialog) override {
        files.emplace_back("save", dialog);
        if (!chosen || chosen->empty()) return std::nullopt;
        return chosen->front();
    }
};

std::string show(const ipc::Answer& answer) {
    if (const auto* ok = std::get_if<ipc::AnswerJson>(&answer)) return "json:" + ok->text;
    if (const auto* error = std::get_if<ipc::AnswerError>(&answer)) return "error:" + error->text;
    return "other";
}

TEST(Dialogs, PageArgumentsBecomeTheDialogShown) {
    struct Case {
        const char* command;
        json args;
        const char* answer;
        MessageKind kind;
        const char* ok;
        std::optional<std::string> cancel;
    };
    const Case cases[] = {
        {"message", {{"message", "Saved"}, {"title", "Tavik"}}, "json:null", MessageKind::info, "OK", std::nullopt},
        {"message", {{"message", "m"}, {"kind", "error"}, {"okLabel", "Close"}}, "json:null", MessageKind::error,
         "Close", std::nullopt},
        {"ask", {{"message", "Move?"}, {"kind", "warning"}}, "json:true", MessageKind::warning, "Yes", "No"},
        {"confirm", {{"message", "m"}, {"okLabel", "Delete"}, {"cancelLabel", "Keep"}}, "json:true",
         MessageKind::info, "Delete", "Keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        ScriptedDialogs dialogs;
        EXPECT_EQ(show(dialogs::call_dialog_service(dialogs, c.command, c.args)), c.answer);
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].message, c.args["message"].get<std::string>());
        EXPECT_EQ(dialogs.messages[0].kind, c.kind);
        EXPECT_EQ(dialogs.messages[0].ok_label, c.ok);
        EXPECT_EQ(dialogs.messages[0].cancel_label, c.cancel);
    }
    ScriptedDialogs declining;
    declining.accept = false;
    EXPECT_EQ(show(dialogs::call_dialog_service(declining, "ask", {{"message", "m"}})), "json:false");
}

TEST(Dialogs, BadArgumentsAreRefusedBeforeAnythingIsShown) {
    const std::pair<const char*, json> cases[] = {
        {"message", json::object()},
        {"message", {{"message", 3}}},
        {"ask", {{"message", "m"}, {"kind", "question"}}},
        {"open", {{"multiple", "yes"}}},
        {"open", {{"filters", {{{"name", "Video"}}}}}},
        {"save", {{"filters", {{{"name", "Video"}, {"extensions", {1}}}}}}},
        {"pick", json::object()},
    };
    for (const auto& [command, args] : cases) {
        SCOPED_TRACE(std::string(command) + " " + args.dump());
        ScriptedDialogs dialogs;
        EXPECT_TRUE(show(dialogs::call_dialog_service(dialogs, command, args)).starts_with("error:"));
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_TRUE(dialogs.files.empty());
    }
}

TEST(Dialogs, FileDialogsAnswerNothingAPathOrPaths) {
    ScriptedDialogs dialogs;
    const json args = {{"title", "Import"},
                       {"defaultPath", "/media/clips"},
                       {"filters", {{{"name", "Video"}, {"extensions", {"mp4", ".MOV"}}}}}};
    EXPECT_EQ(show(dialogs::call_dialog_service(dialogs, "open", args)), "json:null");  // cancelled
    ASSERT_EQ(dialogs.files.size(), 1u);
    const FileDialog& asked = dialogs.files[0].second;
    EXPECT_EQ(asked.title, "Import");
    EXPECT_EQ(asked.default_path, std::filesystem::path("/media/clips"));
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].extensions, (std::vector<std::string>{"mp4", "MOV"}));

    dialogs.chosen = std::vector<std::filesystem::path>{"/a b.mp4", "/c.mp4"};
    EXPECT_EQ(show(dialogs::call_dialog_service(dialogs, "open", args)), R"(json:"/a b.mp4")");
    EXPECT_EQ(show(dialogs::call_dialog_service(dialogs, "open", {{"multiple", true}})),
              R"(json:["/a b.mp4","/c.mp4"])");
    EXPECT_EQ(show(dialogs::call_dialog_service(dialogs, "save", {{"defaultPath", "/x/out.mp4"}})),
              R"(json:"/a b.mp4")");
    EXPECT_EQ(dialogs.files.back().first, "save");
}

TEST(Dialogs, ThePageReachesTheManagedServiceThroughTheShell) {
    const auto access = app_handlers::AccessAuthority::resolve(app_handlers::permission_vocabulary(),
                                                               app_handlers::window_capabilities());
    ASSERT_TRUE(access);
    auto& shell = test::FakeShell::make();
    EXPECT_EQ(show(call_shell_service(shell, *access, "plugin:dialog|message", json{{"message", "m"}}, "main")),
              R"(error:"the dialog service is not available")");
    auto dialogs = std::make_shared<ScriptedDialogs>();
    shell.managed().manage<DialogService>(dialogs);
    EXPECT_EQ(show(call_shell_service(shell, *access, "plugin:dialog|confirm", json{{"message", "Sure?"}}, "main")),
              "json:true");
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].message, "Sure?");
    EXPECT_EQ(show(call_shell_service(shell, *access, "plugin:window-state|filename", json::object(), "main")),
              R"(json:".window-state.json")");
}

}  // namespace
}  // namespace tavik::platform
