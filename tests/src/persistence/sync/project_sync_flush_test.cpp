// The flush as the page and the saves start it: a personal project brought
// up to date both ways and ended as "synced", the conditions the user can
// fix coming back as the status's failure, a team project without its
// durable link refused before any team call, and background requests
// coalesced per window.

#include "persistence/sync/project_sync_flush.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/project_sync.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using namespace testing::synced_catalog_names;

class ProjectSyncFlush : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_.catalog()));
        state::manage_project_sessions(app_.managed(), sessions_);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window_->project.project_id.write();
            *slot = kProject;
        }());
    }

    json flush() {
        const std::string answer = call("flush_project_sync");
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return answer.starts_with("json:") ? json::parse(answer.substr(5)) : json();
    }
    std::size_t server_requests() const { return stand_in_.recorded().size(); }
    std::size_t status_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == "project-sync-state-changed";
        return n;
    }

    std::shared_ptr<state::app::AppState> window_ = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(window_);
};

TEST_F(ProjectSyncFlush, APersonalProjectReachesTheServerAndEndsSynced) {
    catalog_.add_workspace("ws-1", 0);
    const json status = flush();
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_EQ(status["pendingChanges"], 0);
    EXPECT_FALSE(status.contains("lastError") && !status["lastError"].is_null()) << status.dump();

    const json settings = documents_->document(kProjectText, "project-settings", std::nullopt);
    EXPECT_EQ(settings["content_hash"], local(DocumentKind::ProjectSettings, "").content_hash);
    EXPECT_FALSE(documents_->document(kProjectText, "canvas-workspace", std::string("ws-1")).is_null());
    EXPECT_TRUE(intents().empty());
    ASSERT_GE(status_events(), 1u);
    EXPECT_EQ(app_.emitted().back().payload, status);

    // Nothing changed since: the next flush commits nothing.
    const std::size_t commits = documents_->applied_commits().size();
    EXPECT_EQ(flush()["mode"], "synced");
    EXPECT_EQ(documents_->applied_commits().size(), commits);
}

TEST_F(ProjectSyncFlush, WhatTheUserCanFixIsTheStatusFailure) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* failure;
    };
    const Case cases[] = {
        {"another server", [&] { ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), "http://127.0.0.1:9")); }, "server-mismatch"},
        {"another account", [&] { ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-b"), bearer_.base_url)); }, "account-mismatch"},
        {"signed out", [&] { client_->set_access_token(""); }, "signed-out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in();
        ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), bearer_.base_url));
        c.arrange();
        stand_in_.clear_requests();
        const json status = flush();
        EXPECT_EQ(status["lastError"], c.failure) << status.dump();
        EXPECT_EQ(status["mode"], "failed");
        for (const auto& r : stand_in_.recorded()) {
            EXPECT_EQ(r.path.find("/documents"), std::string::npos) << r.path;
        }
    }
}

TEST_F(ProjectSyncFlush, SyncOffOrATeamProjectAsksTheServerNothing) {
    ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::local_only(), std::nullopt));
    stand_in_.clear_requests();
    EXPECT_EQ(flush()["mode"], "local-only");
    EXPECT_EQ(server_requests(), 0u);

    // A team project without a binding is bound first; without its durable
    // link nothing of it reaches the team's routes.
    catalog_.make_team_owned("team-1");
    EXPECT_EQ(call("flush_project_sync"),
              "error:" + TavikError::edit_rejected(
                             "server-rebind-required: Team workspace has no durable Project Sync binding")
                             .to_json()
                             .dump());
    for (const auto& r : stand_in_.recorded()) EXPECT_EQ(r.path.find("/collab/"), std::string::npos) << r.path;
}

TEST_F(ProjectSyncFlush, AnOfflinePassIsTheOfflineStatus) {
    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}", {test::json_reply(429, {{"detail", "slow"}})});
    const json status = flush();
    EXPECT_EQ(status["lastError"], "offline") << status.dump();
}

TEST_F(ProjectSyncFlush, WhenBothPassesFailTheSettingsPassIsTheErrorReported) {
    catalog_.add_workspace("ws-1", 0);
    stand_in_.script("GET", "/v0/collab/projects/{}/documents/{}", {test::json_reply(500, {{"detail", "boom"}})});
    stand_in_.script("GET", "/v0/collab/projects/{}/documents", {test::json_reply(500, {{"detail", "boom"}})});
    const std::string answer = call("flush_project_sync");
    EXPECT_TRUE(answer.starts_with("error:")) << answer;
    EXPECT_NE(answer.find("Project settings"), std::string::npos) << answer;
}

TEST_F(ProjectSyncFlush, NoProjectOpenIsAnError) {
    runtime::block_on([&]() -> runtime::Task<void> {
        auto slot = co_await window_->project.project_id.write();
        *slot = std::nullopt;
    }());
    EXPECT_EQ(call("flush_project_sync"), "error:" + TavikError::edit_rejected("No project is open").to_json().dump());
    EXPECT_EQ(call("activate_project_sync"), "error:" + TavikError::edit_rejected("No project is open").to_json().dump());
}

TEST_F(ProjectSyncFlush, ActivatingAPersonalProjectIsOneFlushWithoutAnEventOfItsOwn) {
    catalog_.add_workspace("ws-1", 0);
    const std::size_t before = status_events();
    const std::string answer = call("activate_project_sync");
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const json status = json::parse(answer.substr(5));
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_FALSE(documents_->document(kProjectText, "canvas-workspace", std::string("ws-1")).is_null());
    EXPECT_EQ(status_events(), before + 1);
    EXPECT_EQ(app_.emitted().back().payload, status);

    // A team project whose binding cannot be checked shows why as its status.
    catalog_.make_team_owned("team-1");
    stand_in_.clear_requests();
    const std::string refused = call("activate_project_sync");
    ASSERT_TRUE(refused.starts_with("json:")) << refused;
    EXPECT_EQ(json::parse(refused.substr(5))["lastError"], "server-rebind-required");
    for (const auto& r : stand_in_.recorded()) EXPECT_EQ(r.path.find("/collab/"), std::string::npos) << r.path;
}

TEST_F(ProjectSyncFlush, TheServerSeesTheFlushInItsOrder) {
    catalog_.add_workspace("ws-kept", 0);
    catalog_.add_workspace("ws-gone", 0);
    ASSERT_EQ(flush()["mode"], "synced");
    const auto gone = local(DocumentKind::CanvasWorkspace, "ws-gone");
    ASSERT_TRUE(sync().delete_keyed_document_with_sync_deletion(kProject, DocumentKind::CanvasWorkspace, "ws-gone",
                                                                gone.revision, utils::Uuid::v4()));
    const auto kept = local(DocumentKind::CanvasWorkspace, "ws-kept");
    catalog_.commit(kept.document_id, kept.revision.value,
                    canvas_history_testing::workspace_document("ws-kept", "Edited", {"p1"}, 5));
    stand_in_.clear_requests();
    ASSERT_EQ(flush()["mode"], "synced");

    const std::string documents = "/v0/collab/projects/" + std::string(kProjectText) + "/documents";
    const std::vector<std::string> order = {
        "DELETE " + documents + "/canvas-workspace/ws-gone",  // the waiting deletions
        "GET " + documents + "/project-settings",             // the settings pass
        "GET " + documents,                                   // the workspace pass's listing
        "POST " + documents + "/canvas-workspace/ws-kept/commits",  // the outbox
    };
    const auto seen = stand_in_.requests();
    std::size_t at = 0;
    for (const std::string& step : order) {
        const auto found = std::find(seen.begin() + static_cast<std::ptrdiff_t>(at), seen.end(), step);
        ASSERT_NE(found, seen.end()) << step << " missing or out of order in:\n" << ::testing::PrintToString(seen);
        at = static_cast<std::size_t>(found - seen.begin()) + 1;
    }
}

TEST_F(ProjectSyncFlush, ACommitTheServerAppliedButWhoseAnswerWasLostIsReplayedOnce) {
    catalog_.add_workspace("ws-1", 0);
    ASSERT_EQ(flush()["mode"], "synced");
    const auto before = local(DocumentKind::CanvasWorkspace, "ws-1");
    catalog_.commit(before.document_id, before.revision.value,
                    canvas_history_testing::workspace_document("ws-1", "Edited", {"p1"}, 7));

    // The server applies the commit; its answer never arrives.
    test::HttpReply lost = test::json_reply(200, {{"applied", true}, {"revision", 1}});
    lost.cut_after = 0;
    stand_in_.replace_next_reply("POST", "/v0/collab/projects/{}/documents/{}/{}/commits", lost, true);
    EXPECT_EQ(flush()["lastError"], "offline");
    ASSERT_EQ(intents().size(), 1u);
    const std::string commit_id = intents()[0].payload["commit_id"];
    auto head = sync().project_sync_head(kProject, before.document_id);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->remote_revision_number.value, 0u) << "no answer, no head";

    // The next flush sends the same commit; the server knows it and the
    // head is recorded once.
    EXPECT_EQ(flush()["mode"], "synced");
    EXPECT_TRUE(intents().empty());
    head = sync().project_sync_head(kProject, before.document_id);
    EXPECT_EQ((*head)->remote_revision_number.value, 1u);
    std::size_t applied = 0;
    for (const auto& c : documents_->applied_commits()) applied += c.value("commit_id", std::string()) == commit_id;
    EXPECT_EQ(applied, 1u);
    std::size_t sent = 0;
    for (const auto& r : stand_in_.recorded()) sent += r.body.find(commit_id) != std::string::npos;
    EXPECT_EQ(sent, 2u);
}

TEST_F(ProjectSyncFlush, BackgroundRequestsDuringAHeldFlushGiveAtMostTwoRuns) {
    const std::size_t before = status_events();
    {
        auto held = runtime::block_on(window_->project.project_sync.lock());
        for (int i = 0; i < 20; ++i) spawn_project_sync_flush(app_, *window_);
        // The first run waits on the mutex; nothing has been sent yet.
        EXPECT_EQ(status_events(), before);
    }
    // A flush through the page queues behind whatever the requests started.
    for (int waited = 0; status_events() < before + 2 && waited < 600; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(flush()["mode"], "synced");
    EXPECT_LE(status_events(), before + 3);
    EXPECT_GE(status_events(), before + 2);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
