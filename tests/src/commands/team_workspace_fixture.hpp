#pragma once
// A team project of "team-1" open in the main window, synced under the
// stand-in's account "acct-a" on the stand-in's origin, with the catalogue
// and the window registered as the application's and the stand-in keeping
// team workspaces (creations and commits).

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project_workspaces_team_offline.hpp"
#include "persistence/sync/project_sync_flush.hpp"
#include "server/project_sync.hpp"
#include "server/token_store.hpp"
#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/product_server/team_workspace_collection_routes.hpp"

namespace tavik::commands::testing {

inline std::atomic<int> background_flushes_run{0};
inline runtime::Task<void> count_background_flush(platform::AppHandle&, state::app::AppState&) {
    ++background_flushes_run;
    co_return;
}

class TeamWorkspaceFixture : public project::testing::SyncedCatalog {
protected:
    void SetUp() override {
        using namespace project::testing::synced_catalog_names;
        SyncedCatalog::SetUp();
        // The flush a kept edit starts only counts here (the sending pass has
        // its own tests); installed after the commands, which install theirs.
        project::project_sync::install_project_sync_flush(&count_background_flush);
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_.catalog()));
        state::manage_project_sessions(app_.managed(), sessions_);
        runtime::block_on([&]() -> runtime::Task<void> {
            auto slot = co_await window_->project.project_id.write();
            *slot = kProject;
        }());
        synced_on(origin());
        catalog_.make_team_owned("team-1");
        test::StandInTeamProject record;
        record.project_id = kProjectText;
        record.team_id = "team-1";
        record.name = "Canvas";
        record.sync_state = "ready";
        stand_in_.put_team_project(record);
        workspaces_ = test::StandInTeamWorkspaces::install(stand_in_);
        // The credential folder is fixed once per process, in the first
        // test's configuration folder: made again here when it has gone.
        server::token_store::set_credential_dir(nullptr);
        auto path = project_workspaces_team_offline::waiting_file(kProject);
        ASSERT_TRUE(path);
        waiting_file_ = *path;
        std::filesystem::create_directories(waiting_file_.parent_path());
        std::filesystem::remove(waiting_file_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(waiting_file_, ignored);
        // Only folders left empty go.
        std::filesystem::remove(waiting_file_.parent_path(), ignored);
        std::filesystem::remove(waiting_file_.parent_path().parent_path(), ignored);
        SyncedCatalog::TearDown();
        project::project_sync::install_project_sync_flush(&project::project_sync::run_one_project_sync_flush);
    }

    // The stand-in's origin, as the catalogue stores a server origin.
    std::string origin() const { return stand_in_.base_url(); }
    void synced_on(const std::optional<std::string>& server_origin, const std::string& account = "acct-a") {
        namespace repo = state::local_project_repository;
        auto set = sync().set_project_sync_mode(project::testing::synced_catalog_names::kProject,
                                                repo::ProjectSyncMode::synced(account), server_origin);
        ASSERT_TRUE(set) << set.error().to_string();
    }
    // The next request of `method` to `pattern` gets a cut body: the client
    // sees a network failure.
    void unreachable(const std::string& method, const std::string& pattern) {
        test::HttpReply cut;
        cut.status = 200;
        cut.content_type = "application/json";
        cut.body = std::string(256, ' ');
        cut.cut_after = 0;
        stand_in_.script(method, pattern, {cut});
    }

    std::shared_ptr<state::app::AppState> window_ = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(window_);
    std::shared_ptr<test::StandInTeamWorkspaces> workspaces_;
    std::filesystem::path waiting_file_;
};

}  // namespace tavik::commands::testing
