#include "commands/project/new_managed_commands.hpp"

#include <vector>

#include "persistence/project_id.hpp"
#include "creation_fixture.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "support/product_server_stand_in.hpp"
#include "support/product_server/sync_document_routes.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::project {
namespace {

using namespace testing;

class ManagedCreation : public CreationFixture {};

TEST_F(ManagedCreation, UntitledProjectsAreNumberedAndNamedLikeTheirFolders) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const Json answer = ok("create_local_project", Json::object());
        names.push_back(answer["project_info"]["name"].get<std::string>());
        close_window_project();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Untitled Project", "Untitled Project 1", "Untitled Project 2"}));
    for (const auto& name : names) {
        EXPECT_TRUE(fs::is_regular_file(videos() / "Tavik" / name / ".tavik" / "project.tavik")) << name;
    }
    EXPECT_EQ(catalog_rows("SELECT display_name FROM projects ORDER BY display_name;"),
              "Untitled Project\nUntitled Project 1\nUntitled Project 2\n");
}

TEST_F(ManagedCreation, ANamedProjectGoesUnderTheParentGiven) {
    const fs::path parent = scratch() / "Work";
    fs::create_directories(parent / "Promo");  // taken: the claim moves on
    const Json settings = {{"default_sequence_width", 1920},
                           {"default_sequence_height", 1080},
                           {"default_fps", 24.0},
                           {"scratch_disk_path", nullptr}};
    const Json answer =
        ok("create_managed_local_project", {{"name", "Promo"}, {"settings", settings}, {"parentPath", parent.string()}});
    EXPECT_EQ(answer["project_info"]["name"], "Promo");
    EXPECT_EQ(answer["project_info"]["file_path"], (parent / "Promo 1" / ".tavik" / "project.tavik").string());
    EXPECT_EQ(answer["sequences"][0]["fps"], 24.0);

    // A second window cannot create while this one holds a project: nothing is claimed.
    EXPECT_EQ(refused("create_managed_local_project", {{"name", "Other"}, {"settings", settings}}),
              "EditRejected: A project is already open");
    EXPECT_FALSE(fs::exists(videos() / "Tavik" / "Other"));
}

TEST_F(ManagedCreation, AFailedCreationRemovesTheFolderItClaimed) {
    const fs::path parent = scratch() / "Work";
    fs::create_directories(parent);
    // A directory where the new folder's lock file would go: the lock
    // cannot be taken, so creation fails after the claim.
    const fs::path claimed = fs::canonical(parent) / "Promo";
    const fs::path lock_file =
        runtime_dir() / "tavik" / "tavik-workspace-locks" / (utils::sha256_hex(claimed.native()) + ".lock");
    fs::create_directories(lock_file);
    fs::permissions(runtime_dir() / "tavik", fs::perms::owner_all);
    fs::permissions(lock_file.parent_path(), fs::perms::owner_all);
    const Json settings = {{"default_sequence_width", 1920},
                           {"default_sequence_height", 1080},
                           {"default_fps", 30.0},
                           {"scratch_disk_path", nullptr}};
    const std::string refusal =
        refused("create_managed_local_project", {{"name", "Promo"}, {"settings", settings}, {"parentPath", parent.string()}});
    EXPECT_TRUE(refusal.starts_with("Io: open lifecycle lock: ")) << refusal;
    EXPECT_FALSE(fs::exists(claimed));
    EXPECT_FALSE(window_open());
}

// Team creation with the real local half against the product-server stand-in.
class ManagedTeamCreation : public CreationFixture {
protected:
    void SetUp() override {
        CreationFixture::SetUp();
        server::token_store::set_credential_dir(nullptr);
        server::identity_cache::clear();
        auto client = server::TavikServerClient::create(server::ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        stand_in_.add_account("tok-a", "acct-a");
        client_->set_access_token(std::string("tok-a"));
        client_->bump_auth_epoch();
        ASSERT_TRUE(app_.managed().manage(client_));
        // Team sync of the new project seeds the team's settings document.
        documents_ = test::StandInSyncDocuments::install(stand_in_);
        // Stands in for the open road: the window takes the folder's entry path and id.
        ReopenTeamProject reopen = [this](platform::AppHandle&, std::shared_ptr<state::app::AppState> state,
                                          fs::path root, std::string team_id) -> runtime::Task<Result<void>> {
            reopened_.push_back(root.string() + "@" + team_id);
            const auto id = types::project_model::ProjectId::parse(read_project_id_blocking(root).value_or(""));
            const std::string entry = (root / ".tavik" / "project.tavik").string();
            {
                auto project = co_await state->project.project.write();
                project->project_info.file_path = entry;
            }
            {
                auto slot = co_await state->project.project_id.write();
                *slot = id.value();
            }
            {
                auto open = co_await state->project.project_open.write();
                *open = true;
            }
            co_return Result<void>();
        };
        auto bound = register_team_creation_commands(dispatcher_, std::move(reopen));
        ASSERT_TRUE(bound) << bound.error().to_string();
    }
    void TearDown() override {
        server::identity_cache::clear();
        CreationFixture::TearDown();
    }

    static Json settings() {
        return {{"default_sequence_width", 1920},
                {"default_sequence_height", 1080},
                {"default_fps", 29.97},
                {"scratch_disk_path", nullptr}};
    }

    test::ProductServerStandIn stand_in_;
    std::shared_ptr<test::StandInSyncDocuments> documents_;
    std::shared_ptr<server::TavikServerClient> client_;
    std::vector<std::string> reopened_;
};

TEST_F(ManagedTeamCreation, ATeamProjectIsClaimedCreatedBootstrappedAndOpened) {
    const std::string id = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
    const Json answer = ok("create_managed_team_project",
                           {{"name", "Team Cut"}, {"teamId", "team-1"}, {"projectId", id}, {"settings", settings()}});
    const fs::path root = videos() / "Tavik" / "Team Cut";
    EXPECT_EQ(answer["project_info"]["file_path"], (root / ".tavik" / "project.tavik").string());
    EXPECT_TRUE(window_open());
    EXPECT_TRUE(reopened_.empty());

    EXPECT_EQ(read_project_id_blocking(root), id);
    auto link = runtime::block_on(load_workspace_server_link(root));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->bootstrap_state, "ready");
    EXPECT_EQ(link->team_id, "team-1");
    auto server_side = stand_in_.team_project(id);
    ASSERT_TRUE(server_side);
    EXPECT_EQ(server_side->sync_state, "ready");
    EXPECT_TRUE(fs::is_regular_file(root / ".tavik" / "ai-studio" / "space-graph.json"));
    EXPECT_EQ(catalog_rows("SELECT id, ownership_kind, owner_team_id FROM projects;"), id + "|team|team-1\n");
}

TEST_F(ManagedTeamCreation, AnIdThatIsNoUuidIsAnsweredAsPlainText) {
    const std::string got = call("create_managed_team_project",
                                 {{"name", "Team Cut"}, {"teamId", "team-1"}, {"projectId", "nope"}, {"settings", settings()}});
    ASSERT_TRUE(got.starts_with("error:\"invalid team project_id: ")) << got;
    EXPECT_FALSE(fs::exists(videos() / "Tavik" / "Team Cut"));
}

TEST_F(ManagedTeamCreation, AFolderOfAnEarlierAttemptIsReopenedNotRecreated) {
    const std::string id = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
    const fs::path root = scratch() / "Earlier";
    ServerLink link;
    link.project_id = id;
    link.ownership_kind = "team";
    link.team_id = "team-1";
    link.bootstrap_state = "pending";
    auto first = runtime::block_on(init_directory_project_with_id(
        app_, state_, root.string(), "Earlier", std::nullopt, id, link,
        state::local_project_repository::CatalogProjectOwnership::team("team-1")));
    ASSERT_TRUE(first) << first.error().to_string();
    close_window_project();

    const Json answer = ok("init_team_directory_project",
                           {{"root", root.string()}, {"name", "Earlier"}, {"teamId", "team-1"}, {"projectId", id}});
    EXPECT_EQ(reopened_, std::vector<std::string>{root.string() + "@team-1"});
    EXPECT_EQ(answer["project_info"]["file_path"], (root / ".tavik" / "project.tavik").string());
    auto stored = runtime::block_on(load_workspace_server_link(root));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bootstrap_state, "ready");
    // Still the one catalogue row of the first attempt.
    EXPECT_EQ(catalog_rows("SELECT count(*) FROM projects;"), "1\n");
}

}  // namespace
}  // namespace tavik::commands::project
