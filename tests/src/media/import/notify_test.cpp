// Which windows hear of an import: the labels of the importing state's own
// session, and the shell targets that match them.

#include "media/import/notify.hpp"

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::media::import {
namespace {

TEST(ImportNotify, OnlyLabelledTargetsOfTheImportingWindowsMatch) {
    const std::set<std::string> labels{"editor-1"};
    struct Case {
        const char* name;
        EventTarget target;
        bool expected;
    } cases[] = {
        {"catch-all", {EventTarget::Any{}}, false},
        {"application", {EventTarget::App{}}, false},
        {"labelled", {EventTarget::Labeled{"editor-1"}}, true},
        {"window", {EventTarget::Window{"editor-1"}}, true},
        {"webview", {EventTarget::Webview{"editor-1"}}, true},
        {"webview window", {EventTarget::WebviewWindow{"editor-1"}}, true},
        {"another window", {EventTarget::Window{"main"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(matches_destination(labels, c.target), c.expected) << c.name;
    EXPECT_FALSE(matches_destination({}, EventTarget{EventTarget::Window{"editor-1"}}));
}

TEST(ImportNotify, EventsReachTheImportingProjectsWindowsOnly) {
    auto first = state::app::testing::make_main_state("First");
    auto second = state::app::testing::make_main_state("Second");
    auto stray = state::app::testing::make_main_state("No window");
    auto sessions = std::make_shared<state::ProjectSessions>(first);
    sessions->open("editor-2", second);
    EXPECT_EQ(destination_labels(*sessions, *second, {"main", "editor-2", "project-manager"}),
              std::set<std::string>{"editor-2"});
    EXPECT_TRUE(destination_labels(*sessions, *stray, {"main", "editor-2"}).empty());

    ipc::testing::FakeApp app;
    app.windows.insert("editor-2");
    // Without a session registry nothing is sent.
    emit_imported(*second, app, {});
    EXPECT_TRUE(app.emitted().empty());

    state::manage_project_sessions(app.managed(), sessions);
    emit_imported(*second, app, {});
    emit_import_notification(*first, app, MEDIA_FOLDERS_CHANGED_EVENT, {{utils::Uuid{}, "Bin", std::nullopt}});
    emit_imported(*stray, app, {});
    const auto sent = app.emitted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].label, "editor-2");
    EXPECT_EQ(sent[0].event, "media-imported");
    EXPECT_EQ(sent[0].payload, nlohmann::json::array());
    EXPECT_EQ(sent[1].label, "main");
    EXPECT_EQ(sent[1].payload.dump(),
              R"([{"id":"00000000-0000-0000-0000-000000000000","name":"Bin","parent_id":null}])");
}

}  // namespace
}  // namespace tavik::commands::media::import
