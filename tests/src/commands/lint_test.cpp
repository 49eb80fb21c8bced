// lint_project through a dispatcher and a real registry of window sessions,
// with a given conversion in place of the project model bridge's.

#include "commands/lint.hpp"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/parser/parse.hpp"
#include "types/project.hpp"

namespace tavik::commands::lint {
namespace {

using json = nlohmann::json;

taviklang::ast::TavikFile tree_of(const std::string& text) {
    auto file = taviklang::parser::parse(text);
    EXPECT_TRUE(file.has_value()) << file.error().to_string();
    return file ? *file : taviklang::ast::TavikFile{};
}

class LintCommand : public ::testing::Test {
protected:
    void SetUp() override { state::manage_project_sessions(app_.managed(), sessions_); }

    std::string call() {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call("lint_project", json::object(), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    state::app::AppState& app_state() const { return sessions_->main()->state(); }

    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state("Lint me"));
};

// Findings of three steps, written out of step order in the text: the reply
// keeps lint order and writes level before message.
TEST_F(LintCommand, RepliesTheFindingsInLintOrder) {
    const std::string text =
        "asset a {\n    type: video\n}\n"
        "track V {\n    clip @a {\n        opacity: 2\n    }\n    clip @missing {\n    }\n}\n";
    std::string seen_name;
    ASSERT_TRUE(register_lint_commands(dispatcher_, [&](const types::ProjectState& project)
                                                        -> std::expected<taviklang::ast::TavikFile, std::string> {
        seen_name = project.project_info.name;
        return tree_of(text);
    }));
    EXPECT_EQ(call(),
              "json:[{\"level\":\"error\",\"message\":\"Undefined asset reference: @missing\"},"
              "{\"level\":\"warning\",\"message\":\"Asset 'a' has no file path\"},"
              "{\"level\":\"warning\",\"message\":\"Clip @a: opacity 2 is outside 0.0\u20131.0 range\"}]");
    EXPECT_EQ(seen_name, "Lint me");  // the calling window's project
}

TEST_F(LintCommand, CleanProjectRepliesAnEmptyArray) {
    ASSERT_TRUE(register_lint_commands(dispatcher_, [](const types::ProjectState&) {
        return std::expected<taviklang::ast::TavikFile, std::string>(taviklang::ast::TavikFile{});
    }));
    EXPECT_EQ(call(), "json:[]");
}

TEST_F(LintCommand, ConversionFailureIsEditRejected) {
    ASSERT_TRUE(register_lint_commands(dispatcher_, [](const types::ProjectState&) {
        return std::expected<taviklang::ast::TavikFile, std::string>(std::unexpected("Invalid UUID: x"));
    }));
    const std::string expected =
        "error:" + json{{"code", "EditRejected"}, {"details", "Failed to build AST for lint: Invalid UUID: x"}}.dump();
    EXPECT_EQ(call(), expected);
    // The lock is released after a failure: an edit gets through.
    auto write = app_state().project.project.try_write();
    EXPECT_TRUE(static_cast<bool>(write));
}

// Edits wait while the project is converted: the write side of the lock
// cannot be taken from inside the conversion.
TEST_F(LintCommand, HoldsTheReadLockDuringConversion) {
    std::atomic<int> write_taken{-1};
    ASSERT_TRUE(register_lint_commands(dispatcher_, [&](const types::ProjectState&) {
        write_taken = static_cast<bool>(app_state().project.project.try_write()) ? 1 : 0;
        return std::expected<taviklang::ast::TavikFile, std::string>(taviklang::ast::TavikFile{});
    }));
    EXPECT_EQ(call(), "json:[]");
    EXPECT_EQ(write_taken.load(), 0);
}

}  // namespace
}  // namespace tavik::commands::lint
