// Switching Project Sync on and off through the page's command: the server
// project and its settings document made on the way, the head recorded at
// the server's revision, the refusals that leave the mode as it was.

#include "persistence/sync/project_sync_enable.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/persistence/sync/synced_catalog_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::project::project_sync {
namespace {

using namespace testing::synced_catalog_names;

class ProjectSyncEnable : public testing::SyncedCatalog {
protected:
    void SetUp() override {
        SyncedCatalog::SetUp();
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_.catalog()));
        state::manage_project_sessions(app_.managed(), sessions_);
        runtime::block_on([&]() -> runtime::Task<void> {
            {
                auto slot = co_await window_->project.project_id.write();
                *slot = kProject;
            }
            {
                auto open = co_await window_->project.project_open.write();
                *open = true;
            }
            auto project = co_await window_->project.project.write();
            project->project_info.file_path = (scratch_.path() / "Canvas" / "project.tavik").string();
        }());
        std::filesystem::create_directories(scratch_.path() / "Canvas");
        ASSERT_TRUE(sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::local_only(), std::nullopt));
    }

    std::string enable(bool on, const std::string& expected = kProjectText) {
        return call("set_project_sync_enabled", {{"enabled", on}, {"expectedProjectId", expected}});
    }
    static std::string refused(const std::string& text) {
        return "error:" + TavikError(error_kind::ProjectRepository{text}).to_json().dump();
    }
    bool synced() const {
        auto state = sync().project_sync_state(kProject);
        return state && state->mode.synced() != nullptr;
    }

    std::shared_ptr<state::app::AppState> window_ = state::app::testing::make_main_state("Canvas");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(window_);
};

TEST_F(ProjectSyncEnable, EnablingSeedsTheServerAndRecordsTheHead) {
    const std::string answer = enable(true);
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const json status = json::parse(answer.substr(5));
    EXPECT_EQ(status["mode"], "synced") << status.dump();
    EXPECT_TRUE(synced());
    const auto settings = local(DocumentKind::ProjectSettings, "");
    const json server_copy = documents_->document(kProjectText, "project-settings", std::nullopt);
    EXPECT_EQ(server_copy["content_hash"], settings.content_hash);
    auto head = sync().project_sync_head(kProject, settings.document_id);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->remote_revision_number.value, server_copy["revision"].get<std::uint64_t>());
    EXPECT_EQ((*head)->content_hash, settings.content_hash);

    // Enabling again with nothing changed commits nothing.
    const std::size_t commits = documents_->applied_commits().size();
    EXPECT_TRUE(enable(true).starts_with("json:"));
    EXPECT_EQ(documents_->applied_commits().size(), commits);

    // Off again: local-only, the head kept.
    const std::string off = enable(false);
    ASSERT_TRUE(off.starts_with("json:")) << off;
    EXPECT_EQ(json::parse(off.substr(5))["mode"], "local-only");
    EXPECT_FALSE(synced());
    EXPECT_TRUE(sync().project_sync_head(kProject, settings.document_id).value());
}

TEST_F(ProjectSyncEnable, AServerCopyChangedWhileSyncWasOffIsAConflict) {
    ASSERT_TRUE(enable(true).starts_with("json:"));
    ASSERT_TRUE(enable(false).starts_with("json:"));
    // Another device moved the server copy on; this one edits its settings.
    json theirs = documents_->document(kProjectText, "project-settings", std::nullopt);
    theirs["state"]["name"] = "Theirs";
    theirs["content_hash"] = repo::state_content_hash(theirs["state"]).value();
    theirs["revision"] = theirs["revision"].get<std::uint64_t>() + 1;
    documents_->put(kProjectText, "project-settings", std::nullopt, theirs);
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await window_->project.project.write();
        project->project_info.name = "Ours";
    }());
    EXPECT_EQ(enable(true),
              refused("Project Sync conflict: the server Project document changed while Project Sync was disabled"));
    EXPECT_FALSE(synced());
}

TEST_F(ProjectSyncEnable, RefusalsLeaveTheModeAsItWas) {
    EXPECT_EQ(enable(true, "00000000-0000-0000-0000-000000000000"),
              "error:" + TavikError::edit_rejected("Project changed before Project Sync could start").to_json().dump());
    EXPECT_FALSE(synced());

    ASSERT_TRUE(enable(true).starts_with("json:"));
    catalog_.add_workspace("ws-1", 0);
    ASSERT_TRUE(project_sync_queue::queue_current_ai_workspace(repository(), bearer_, kProject,
                                                               local(DocumentKind::CanvasWorkspace, "ws-1"), 0,
                                                               "canvas-workspace.reactivated-local"));
    const std::string refusal = enable(false);
    EXPECT_TRUE(refusal.starts_with("error:{\"code\":\"ProjectRepository\"")) << refusal;
    EXPECT_NE(refusal.find("Project Sync cannot be disabled while changes are waiting to sync"), std::string::npos);
    EXPECT_TRUE(synced());
}

}  // namespace
}  // namespace tavik::commands::project::project_sync
