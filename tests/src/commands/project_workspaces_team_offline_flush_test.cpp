// A team project's flush with a workspace edit waiting on the device: the
// status counts it, a server that stops answering leaves it waiting, and the
// flush after the server is back sends it, caches it and tells the page.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspaces_team_offline.hpp"
#include "commands/project_production_offline.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "server/token_store.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "state/project_sessions.hpp"
#include "support/product_server/team_workspace_collection_routes.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using namespace testing::synced_catalog_names;
namespace fs = std::filesystem;
namespace offline = project_workspaces_team_offline;
namespace pending = project_workspaces_team_pending;

class TeamWaitingFlush : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_.catalog()));
        state::manage_project_sessions(app_.managed(), sessions_);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window_->project.project_id.write();
            *slot = kProject;
        }());
        ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::local_only(), std::nullopt));
        const types::ProjectState project = runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
            auto held = co_await window_->project.project.read();
            co_return *held;
        }());
        ASSERT_TRUE(project_sync_catalog::persist_project_settings_authority(repository(), project, kProject, "test"));
        catalog_.make_team_owned("team-1");
        test::StandInTeamProject team;
        team.project_id = kProjectText;
        team.team_id = "team-1";
        team.name = "Canvas";
        team.sync_state = "ready";
        team.access = "edit";
        stand_in_.put_team_project(team);
        workspaces_ = test::StandInTeamWorkspaces::install(stand_in_);
        workspaces_->put(kProjectText, record(1, {{"a", 1}}));
        offline::testing::script_waiting_edits({});
        project_production_offline::testing::script_waiting_edits({});

        // Bound on this device already.
        ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"), bearer_.base_url));
        const fs::path folder = catalog_.data_dir().parent_path() / "project";
        fs::create_directories(folder / ".tavik");
        std::ofstream(folder / ".tavik" / "meta.json")
            << json{{"version", 3},
                    {"project_id", kProjectText},
                    {"server",
                     {{"project_id", kProjectText}, {"last_synced_at", nullptr}, {"ownership_kind", "team"},
                      {"team_id", "team-1"}, {"server_origin", bearer_.base_url}, {"account_id", "acct-a"},
                      {"bootstrap_state", "ready"}}}}
                   .dump();
        const auto settings = local(DocumentKind::ProjectSettings, "");
        documents_->put(kProjectText, "project-settings", std::nullopt,
                        {{"document_id", settings.document_id.to_string()}, {"revision", 0}, {"schema_version", 1},
                         {"state", settings.state}, {"content_hash", settings.content_hash}});

        server::token_store::set_credential_dir(nullptr);
        auto path = offline::waiting_file(kProject);
        ASSERT_TRUE(path);
        file_ = *path;
        fs::create_directories(file_.parent_path());
        fs::remove(file_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(file_, ignored);
        fs::remove(file_.parent_path(), ignored);
        fs::remove(file_.parent_path().parent_path(), ignored);
        offline::testing::script_waiting_edits({});
        SyncedCatalog::TearDown();
    }

    json record(std::uint64_t revision, json document) const {
        return {{"workspace_id", "w1"}, {"project_id", kProjectText}, {"authority", "team-remote"},
                {"owner_team_id", "team-1"}, {"title", "Board"}, {"revision", revision},
                {"document", std::move(document)}, {"updated_at", "2020-01-01T00:00:00Z"}};
    }
    json flush() {
        const std::string answer = call("flush_project_sync");
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return answer.starts_with("json:") ? json::parse(answer.substr(5)) : json();
    }
    std::size_t ops_events() const {
        std::size_t count = 0;
        for (const auto& event : app_.emitted()) count += event.event == "collab://ops" ? 1 : 0;
        return count;
    }

    std::shared_ptr<state::app::AppState> window_ = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(window_);
    std::shared_ptr<test::StandInTeamWorkspaces> workspaces_;
    fs::path file_;
};

TEST_F(TeamWaitingFlush, TheFlushAfterAnOutageSendsTheWaitingEdit) {
    const pending::AccountPair mine{"acct-a", bearer_.base_url};
    ASSERT_TRUE(pending::keep_at(file_, mine, "w1", record(1, {{"a", 1}}), 1, {{"a", 2}}, std::nullopt,
                                 std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())));
    test::HttpReply dropped = test::json_reply(200, json::object());
    dropped.cut_after = 0;
    stand_in_.script("POST", "/v0/collab/projects/{}/workspaces/{}/commits", {dropped});
    const json down = flush();
    EXPECT_EQ(down["lastError"], "offline") << down.dump();
    EXPECT_GE(down["pendingChanges"].get<int>(), 1) << down.dump();
    EXPECT_TRUE(pending::is_waiting_at(file_, mine, "w1"));
    EXPECT_EQ(workspaces_->commits_taken(), 0u);

    const json up = flush();
    EXPECT_TRUE(up["lastError"].is_null()) << up.dump();
    EXPECT_EQ(up["pendingChanges"], 0) << up.dump();
    EXPECT_EQ(workspaces_->commits_taken(), 1u);
    EXPECT_EQ(workspaces_->workspace(kProjectText, "w1")->at("document"), (json{{"a", 2}}));
    EXPECT_FALSE(pending::is_waiting_at(file_, mine, "w1"));
    EXPECT_EQ(ops_events(), 1u);
    auto cached = repo::cached_team_workspace_collection(*repository(), kProject, "acct-a", "team-1",
                                                         bearer_.base_url);
    ASSERT_TRUE(cached && *cached);
    ASSERT_EQ((*cached)->size(), 1u);
    EXPECT_EQ((**cached)[0]["revision"], 2);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
