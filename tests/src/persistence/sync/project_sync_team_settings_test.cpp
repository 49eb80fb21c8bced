// A team project's settings change waits in the outbox as a team settings
// commit: labelled for the team's flow, stamped with the save time, and
// nothing for unchanged settings.

#include "persistence/sync/project_sync_team_settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_catalog.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace repo = state::local_project_repository;
using canvas_history_testing::kProject;
using nlohmann::json;
using types::project_model::DocumentKind;

class TeamSettingsQueue : public ::testing::Test {
protected:
    void SetUp() override {
        project_.project_info.name = "Team film";
        project_.project_info.modified_at = tavik::json::UtcDateTime(std::chrono::seconds(1'767'225'600));
        const json state = project_sync_catalog::portable_project_settings_state(project_, kProject);
        auto created = repo::create_keyed_document(*catalog_.repository(), kProject,
                                                   types::project_model::DocumentId::random(),
                                                   DocumentKind::ProjectSettings, "", 1, state,
                                                   project_sync_catalog::settings_content_hash(state).value());
        ASSERT_TRUE(created) << created.error().to_string();
        auto synced = sync().set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct-a"),
                                                   std::string_view("http://127.0.0.1:9"));
        ASSERT_TRUE(synced) << synced.error().to_string();
        catalog_.make_team_owned("team-1");
    }
    repo::SqliteProjectSync sync() const { return repo::SqliteProjectSync(catalog_.repository()); }
    std::vector<repo::PendingSyncIntent> intents() const {
        auto listed = sync().list_project_sync_intents(kProject, 100);
        EXPECT_TRUE(listed);
        return listed ? *listed : std::vector<repo::PendingSyncIntent>{};
    }

    canvas_history_testing::CanvasHistoryCatalog catalog_;
    types::ProjectState project_;
};

TEST_F(TeamSettingsQueue, AChangeWaitsInTheOutboxAsATeamSettingsCommit) {
    ASSERT_TRUE(queue_team_project_settings(catalog_.catalog(), kProject, project_, "renamed"));
    EXPECT_TRUE(intents().empty());  // unchanged settings queue nothing

    project_.project_info.name = "Team film (final)";
    ASSERT_TRUE(queue_team_project_settings(catalog_.catalog(), kProject, project_, "renamed"));
    const auto waiting = intents();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_TRUE(repo::is_team_settings_intent(waiting[0].payload));
    EXPECT_EQ(waiting[0].payload["operations"][0]["payload"],
              json({{"kind", "team-project-settings.renamed"}, {"saved_at", "2026-01-01T00:00:00+00:00"}}));
    EXPECT_EQ(waiting[0].payload["snapshot"]["name"], "Team film (final)");
    EXPECT_EQ(waiting[0].account_id, "acct-a");
}

}  // namespace
}  // namespace tavik::commands::project
