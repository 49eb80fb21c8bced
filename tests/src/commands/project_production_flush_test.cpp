// A team project's flush with Team Production edits waiting on the device:
// the status counts them, the flush sends them with the replay's contract,
// and two flushes of the window at once send each edit once (the replay
// reads its queue without the store's lock and relies on the project's
// ordering lock for that).

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_production_offline.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_flush.hpp"
#include "server/token_store.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/product_server/production_tracker_routes.hpp"
#include "support/product_server/team_workspace_collection_routes.hpp"
#include "tavik-production-contract/board_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using namespace testing::synced_catalog_names;
namespace fs = std::filesystem;
namespace offline = project_workspaces_team_offline;
namespace production = project_production_offline;
namespace pending = project_production_pending;

class ProductionWaitingFlush : public testing::SyncedCatalog {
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

        tracker_ = test::StandInProductionTracker::install(stand_in_);
        json board = *tavik::json::to_value(production_contract::testing::full_board().snapshot);
        board["project_id"] = kProjectText;
        tracker_->put(kProjectText, board);

        server::token_store::set_credential_dir(nullptr);
        auto team_path = offline::waiting_file(kProject);
        ASSERT_TRUE(team_path);
        fs::remove(*team_path);
        auto path = production::waiting_file(kProject);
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
    std::shared_ptr<test::StandInProductionTracker> tracker_;
    fs::path file_;
};

json production_update(const std::string& commit, const std::string& value, std::uint64_t expected) {
    json op{{"kind", "shot.update"},
            {"operation_id", "op-" + commit},
            {"shot_id", "shot-010"},
            {"patch", {{"status", value}}},
            {"expected_field_revisions", {{"status", expected}}}};
    return json{{"commit_id", commit}, {"expected_revision", 17}, {"operations", json::array({op})}};
}

TEST_F(ProductionWaitingFlush, TheStatusCountsTheEditsAndTheFlushSendsThem) {
    const pending::AccountKey mine{"acct-a", bearer_.base_url};
    auto board = production_contract::testing::full_board().snapshot;
    board.project_id = kProjectText;
    ASSERT_TRUE(pending::remember_at(file_, mine, board));
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(pending::keep_at(file_, mine, false, production_update("c1", "done", 4), now));
    ASSERT_TRUE(pending::keep_at(file_, mine, false, production_update("c2", "review", 4), now));

    test::HttpReply dropped = test::json_reply(200, json::object());
    dropped.cut_after = 0;
    stand_in_.script("POST", "/v0/collab/projects/{}/production/commits", {dropped});
    const json down = flush();
    EXPECT_EQ(down["lastError"], "offline") << down.dump();
    EXPECT_GE(down["pendingChanges"].get<int>(), 2) << down.dump();
    EXPECT_EQ(tracker_->commits_taken(), 0u);

    const json up = flush();
    EXPECT_TRUE(up["lastError"].is_null()) << up.dump();
    EXPECT_EQ(up["pendingChanges"], 0) << up.dump();
    EXPECT_EQ(tracker_->commits_taken(), 2u);
    EXPECT_EQ(tracker_->board(kProjectText)["state"]["shots"][0]["status"], "review");
    EXPECT_EQ(production::waiting_edits(std::string("acct-a"), bearer_.base_url, kProject),
              (production::WaitingCounts{0, 0}));
}

// A commit refused for want of the right to edit fails that edit; the
// edits behind it still go up in the same flush.
TEST_F(ProductionWaitingFlush, AForbiddenEditFailsAndTheLaterOnesGoUp) {
    const pending::AccountKey mine{"acct-a", bearer_.base_url};
    auto board = production_contract::testing::full_board().snapshot;
    board.project_id = kProjectText;
    ASSERT_TRUE(pending::remember_at(file_, mine, board));
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    ASSERT_TRUE(pending::keep_at(file_, mine, false, production_update("c1", "done", 4), now));
    json code = production_update("c2", "", 0);
    code["operations"][0]["patch"] = {{"code", "SH010"}};
    code["operations"][0]["expected_field_revisions"] = {{"code", 2}};
    ASSERT_TRUE(pending::keep_at(file_, mine, false, code, now));

    stand_in_.script("POST", "/v0/collab/projects/{}/production/commits",
                     {test::json_reply(403, json{{"detail", "view-only access"}})});
    const json flushed = flush();
    EXPECT_TRUE(flushed["lastError"].is_null()) << flushed.dump();
    EXPECT_EQ(tracker_->commits_taken(), 1u);
    EXPECT_EQ(tracker_->board(kProjectText)["state"]["shots"][0]["code"], "SH010");
    EXPECT_EQ(production::waiting_edits(std::string("acct-a"), bearer_.base_url, kProject),
              (production::WaitingCounts{0, 1}));
    auto stored = pending::read_at(file_);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->waiting.size(), 1u);
    EXPECT_EQ(stored->waiting[0].failed, "view-only");
}

TEST_F(ProductionWaitingFlush, TwoFlushesAtOnceSendEachEditOnce) {
    const pending::AccountKey mine{"acct-a", bearer_.base_url};
    auto board = production_contract::testing::full_board().snapshot;
    board.project_id = kProjectText;
    ASSERT_TRUE(pending::remember_at(file_, mine, board));
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pending::keep_at(file_, mine, false, production_update("c" + std::to_string(i), "s", 4), now));
    }
    const auto once = [&] {
        auto flushed = runtime::block_on(flush_project_sync_inner(app_, *window_, *client_));
        EXPECT_TRUE(flushed) << flushed.error().to_string();
    };
    std::thread first(once);
    std::thread second(once);
    first.join();
    second.join();
    // The first edit goes up; the next three follow it and go up too, each once.
    EXPECT_EQ(tracker_->commits_taken(), 4u);
    std::size_t posts = 0;
    for (const auto& request : tracker_->requests()) posts += request.starts_with("POST") ? 1 : 0;
    EXPECT_EQ(posts, 4u);
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
