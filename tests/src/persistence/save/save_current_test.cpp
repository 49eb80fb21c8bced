// The save without a dialog and its authority check, against the product
// server stand-in's team sync binding.

#include "persistence/save/save_current.hpp"

#include <string>

#include <gtest/gtest.h>

#include "persistence/convert/convert_legacy.hpp"
#include "server/project_sync.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/server_fixture.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::project {
namespace {

using state::local_project_repository::CatalogProjectOwnership;
using testing::ServerProjectFixture;
using testing::write_file;
using types::project_model::ProjectId;

class SaveCurrent : public ServerProjectFixture {
protected:
    static constexpr const char* kTeam = "team-1";

    // The catalogue's owner of the open project.
    void own(const CatalogProjectOwnership& ownership) {
        ASSERT_TRUE(repository_->classify_project_ownership(project_id_, CatalogProjectOwnership::unknown(), ownership));
    }
    // A durable team link in the workspace's meta.json, matching the project,
    // the team and the stand-in, changed by `edit`.
    void store_team_link(const std::function<void(ServerLink&)>& edit = {}) {
        ServerLink link;
        link.project_id = project_id_.to_string();
        link.ownership_kind = "team";
        link.team_id = kTeam;
        link.server_origin = stand_in_.base_url();
        link.bootstrap_state = "ready";
        if (edit) edit(link);
        nlohmann::json meta = {{"version", 3}, {"project_id", project_id_.to_string()}};
        meta["server"] = nlohmann::json::parse(*json::to_text(link));
        write_file(root() / ".tavik" / "meta.json", meta.dump(2));
    }
    void serve_team_project(std::string access) {
        test::StandInTeamProject project;
        project.project_id = project_id_.to_string();
        project.team_id = kTeam;
        project.name = "Cut One";
        project.sync_state = "ready";
        project.access = std::move(access);
        stand_in_.put_team_project(std::move(project));
    }
    std::string authority() {
        auto catalog = state::LocalProjectCatalog::for_app(app_);
        auto allowed = runtime::block_on(require_save_authority(app_, *state_, catalog));
        return allowed ? "allowed" : allowed.error().to_string();
    }
    std::size_t binding_requests() const {
        const std::string binding = "GET /v0/collab/projects/" + project_id_.to_string() + "/sync-binding";
        std::size_t n = 0;
        for (const std::string& request : stand_in_.requests()) n += request == binding;
        return n;
    }
    std::size_t sync_state_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == project_sync::PROJECT_SYNC_STATE_EVENT;
        return n;
    }
    // The folder adopted with its Timeline, as a saved project is, under
    // `ownership`; its meta.json names the project.
    void adopt(const CatalogProjectOwnership& ownership) {
        write_file(root() / ".tavik" / "meta.json",
                   nlohmann::json{{"version", 3}, {"project_id", project_id_.to_string()}}.dump());
        types::ProjectState project = runtime::block_on([this]() -> runtime::Task<types::ProjectState> {
            auto live = co_await state_->project.project.read();
            co_return *live;
        }());
        auto adoption = runtime::block_on(
            build_workspace_adoption_with_canvas(std::nullopt, project_id_.uuid(), root(), project));
        ASSERT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = ownership;
        auto adopted = repository_->adopt_workspace(*adoption);
        ASSERT_TRUE(adopted) << adopted.error().to_string();
    }
    void set_mode(state::app::ProjectStorageMode mode) {
        runtime::block_on(state_->project.install_storage_mode(mode));
    }
    bool dirty() {
        return runtime::block_on([this]() -> runtime::Task<bool> {
            auto project = co_await state_->project.project.read();
            co_return project->is_dirty;
        }());
    }
};

TEST_F(SaveCurrent, APersonalProjectIsAllowedWithoutAskingTheServer) {
    own(CatalogProjectOwnership::personal());
    stand_in_.clear_requests();
    EXPECT_EQ(authority(), "allowed");
    EXPECT_TRUE(stand_in_.requests().empty());
}

TEST_F(SaveCurrent, TheTeamProjectsAccessDecides) {
    own(CatalogProjectOwnership::team(kTeam));
    store_team_link();
    const struct {
        const char* access;
        std::string expected;
    } cases[] = {
        {"manage", "allowed"},
        {"edit", "allowed"},
        {"view", "Agent tool rejected: current account cannot save this Team Project"},
    };
    for (const auto& c : cases) {
        serve_team_project(c.access);
        stand_in_.clear_requests();
        EXPECT_EQ(authority(), c.expected) << c.access;
        EXPECT_EQ(binding_requests(), 1u) << c.access;
    }
}

TEST_F(SaveCurrent, RefusalsBeforeTheServerIsAsked) {
    serve_team_project("manage");
    const std::string mismatch = "Agent tool rejected: Team Project server binding does not match the current Project";
    const struct {
        const char* what;
        CatalogProjectOwnership ownership;
        std::function<void(ServerLink&)> link;  // none: no link stored
        std::string expected;
    } cases[] = {
        {"unknown owner", CatalogProjectOwnership::unknown(), {},
         "Agent tool rejected: save cannot verify Project ownership"},
        {"no durable link", CatalogProjectOwnership::team(kTeam), {},
         "Agent tool rejected: Team Project has no durable server binding"},
        {"still bootstrapping", CatalogProjectOwnership::team(kTeam),
         [](ServerLink& l) { l.bootstrap_state = "pending"; }, mismatch},
        {"another team", CatalogProjectOwnership::team(kTeam), [](ServerLink& l) { l.team_id = "team-2"; },
         mismatch},
        {"another server", CatalogProjectOwnership::team(kTeam),
         [](ServerLink& l) { l.server_origin = "https://elsewhere.example"; }, mismatch},
        {"a personal link", CatalogProjectOwnership::team(kTeam),
         [](ServerLink& l) { l.ownership_kind = "personal"; }, mismatch},
    };
    CatalogProjectOwnership current = CatalogProjectOwnership::unknown();
    for (const auto& c : cases) {
        if (c.ownership != current) {
            ASSERT_TRUE(repository_->classify_project_ownership(project_id_, current, c.ownership)) << c.what;
            current = c.ownership;
        }
        std::filesystem::remove(root() / ".tavik" / "meta.json");
        if (c.link) store_team_link(c.link);
        stand_in_.clear_requests();
        EXPECT_EQ(authority(), c.expected) << c.what;
        EXPECT_EQ(binding_requests(), 0u) << c.what;
    }
}

TEST_F(SaveCurrent, WithoutAnIdentityOrARegistrationTheSaveIsRefused) {
    auto unregistered = state::app::testing::make_main_state();
    auto catalog = state::LocalProjectCatalog::for_app(app_);
    auto no_id = runtime::block_on(require_save_authority(app_, *unregistered, catalog));
    ASSERT_FALSE(no_id);
    EXPECT_EQ(no_id.error().to_string(), "Agent tool rejected: save requires an active Project identity");

    runtime::block_on([&]() -> runtime::Task<void> {
        auto id = co_await unregistered->project.project_id.write();
        *id = ProjectId::random();
    }());
    auto unknown = runtime::block_on(require_save_authority(app_, *unregistered, catalog));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Agent tool rejected: save requires a registered Project");

    auto unavailable = runtime::block_on(
        require_save_authority(app_, *state_, state::LocalProjectCatalog::unavailable("disk gone")));
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().to_string(),
              "Agent tool rejected: save cannot verify Project ownership: catalog unavailable");
}

TEST_F(SaveCurrent, AProjectNeverSavedIsRefusedAndNothingIsSent) {
    auto untitled = state::app::testing::make_main_state();
    auto refused = runtime::block_on(save_current(app_, untitled, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Agent tool rejected: project has no saved location; choose its initial location in the app first");
    EXPECT_EQ(sync_state_events(), 0u);
}

TEST_F(SaveCurrent, SavesTheProjectToItsOwnFolderAndReportsItsSyncState) {
    adopt(CatalogProjectOwnership::personal());
    set_mode(state::app::ProjectStorageMode::SplitWorkspace);
    runtime::block_on([this]() -> runtime::Task<void> {
        auto project = co_await state_->project.project.write();
        project->is_dirty = true;
    }());

    auto saved = runtime::block_on(save_current(app_, state_, false));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_FALSE(*saved) << "nothing changed while saving";
    EXPECT_FALSE(dirty());
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / ".tavik" / "project.tavik"));
    EXPECT_EQ(sync_state_events(), 1u);
}

TEST_F(SaveCurrent, AViewOnlyTeamProjectIsNotWrittenUnlessTheSaveMirrorsTheServer) {
    adopt(CatalogProjectOwnership::team(kTeam));
    store_team_link();
    serve_team_project("view");
    set_mode(state::app::ProjectStorageMode::SplitWorkspace);

    auto refused = runtime::block_on(save_current(app_, state_, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Agent tool rejected: current account cannot save this Team Project");
    EXPECT_FALSE(std::filesystem::exists(root() / ".tavik" / "project.tavik"));
    EXPECT_EQ(sync_state_events(), 0u);

    // Changes just received from the server are mirrored into the folder
    // whatever the account may do.
    stand_in_.clear_requests();
    auto mirrored = runtime::block_on(save_current(app_, state_, true));
    ASSERT_TRUE(mirrored) << mirrored.error().to_string();
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / ".tavik" / "project.tavik"));
    EXPECT_EQ(binding_requests(), 0u);
}

}  // namespace
}  // namespace tavik::commands::project
