// Downloading a personal synced project through the page's command: a new
// folder in the managed projects folder registered as a synced replica with
// one head per document, and every refusal or late failure leaving neither
// a folder nor a catalogue entry.

#include "persistence/sync/personal_sync_download.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project/personal_sync.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "src/commands/canvas_history_fixture.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include <fstream>

#include "bridge/workspace_merge.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "support/product_server/sync_document_routes.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::personal_sync {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using nlohmann::json;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

const std::string kId = "5f0c2d9e-8a41-4c3b-9e57-1d2a3b4c5d6e";
const std::string kSettingsDoc = "0e1d2c3b-4a59-4687-9a0b-1c2d3e4f5a6b";
const std::string kWorkspaceDoc = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";

class PersonalSyncDownload : public commands::testing::ServerCommandFixture {
protected:
    void SetUp() override {
        start(&register_personal_sync_commands);
        sign_in("tok-a", "acct-a");
        documents_ = test::StandInSyncDocuments::install(stand_in_);
        documents_->check_hashes_with([](const json& state) { return repo::state_content_hash(state).value(); });
        app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_));
        types::ProjectState named;
        named.project_info.name = "Trailer";
        settings_state_ = project_sync_catalog::portable_project_settings_state(named, ProjectId::parse(kId).value());
        put_settings(settings_state_);
        put_workspace(canvas_history_testing::workspace_document("ws-1", "Boards", {"p1"}), kWorkspaceDoc);
    }

    void put_settings(const json& state) {
        documents_->put(kId, "project-settings", std::nullopt,
                        {{"document_id", kSettingsDoc},
                         {"revision", 2},
                         {"schema_version", 1},
                         {"state", state},
                         {"content_hash", repo::state_content_hash(state).value()},
                         {"saved_at", nullptr}});
    }
    void put_workspace(const json& state, const std::string& document_id) {
        documents_->put(kId, "canvas-workspace", std::string("ws-1"),
                        {{"document_id", document_id},
                         {"revision", 4},
                         {"schema_version", 4},
                         {"state", state},
                         {"content_hash", repo::state_content_hash(state).value()}});
    }
    std::string download(const std::string& id = kId) { return call("download_personal_sync_project", {{"projectId", id}}); }
    static std::string refused(const std::string& text) {
        return "error:" + TavikError(error_kind::ProjectRepository{text}).to_json().dump();
    }
    fs::path managed() const { return videos_ / "Tavik"; }
    std::size_t folders() const {
        if (!fs::exists(managed())) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(managed()), fs::directory_iterator()));
    }
    std::shared_ptr<repo::SqliteProjectRepository> repository() const { return catalog_.repository().value(); }
    bool registered() const {
        auto location = repository()->resolve_project_location(ProjectId::parse(kId).value());
        return location && *location;
    }

    fs::path videos_ = scratch_.path() / "videos";
    test::ScopedEnv home_{"TAVIK_PROJECT_HOME_OVERRIDE", (scratch_.path() / "videos").string()};
    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::initialize(scratch_.path() / "catalog");
    std::shared_ptr<test::StandInSyncDocuments> documents_;
    json settings_state_;
};

TEST_F(PersonalSyncDownload, TheProjectBecomesASyncedReplicaInANewFolder) {
    const std::string answer = download();
    const fs::path folder = managed() / "Trailer";
    ASSERT_EQ(answer, "json:" + json(folder.string()).dump());
    EXPECT_TRUE(fs::exists(folder / ".tavik" / "project.tavik"));
    EXPECT_FALSE(fs::exists(folder / ".tavik" / "ai-studio" / "space-graph.json"));
    const json meta = json::parse(std::ifstream(folder / ".tavik" / "meta.json"));
    EXPECT_EQ(meta["server"]["project_id"], kId);
    EXPECT_EQ(meta["server"]["ownership_kind"], "personal");
    EXPECT_EQ(meta["server"]["account_id"], "acct-a");

    const ProjectId id = ProjectId::parse(kId).value();
    repo::SqliteProjectSync sync(repository());
    auto state = sync.project_sync_state(id);
    ASSERT_TRUE(state) << state.error().to_string();
    ASSERT_NE(state->mode.synced(), nullptr);
    EXPECT_EQ(state->mode.synced()->account_id, "acct-a");
    EXPECT_EQ(state->pending_count, 0u);

    auto workspace = repo::load_project_document_by_key(*repository(), id, DocumentKind::CanvasWorkspace, "ws-1");
    ASSERT_TRUE(workspace && *workspace);
    EXPECT_EQ((*workspace)->state["ownerUserId"], "acct-a");
    EXPECT_EQ((*workspace)->state["participantUserIds"], json::array({"acct-a"}));
    auto head = sync.project_sync_head(id, (*workspace)->document_id);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->remote_revision_number.value, 4u);
    const json server_copy = documents_->document(kId, "canvas-workspace", std::string("ws-1"));
    EXPECT_EQ((*head)->content_hash, server_copy["content_hash"]);
    EXPECT_NE((*workspace)->content_hash, server_copy["content_hash"]) << "the owner keys were made this account's";

    // A second download never touches the first.
    EXPECT_EQ(download(), refused("Project already has a local location: " + folder.string()));
    EXPECT_EQ(folders(), 1u);
}

TEST_F(PersonalSyncDownload, TheServersTimelineArrivesInTheNewFolder) {
    types::ProjectState remote;
    remote.project_info.name = "Trailer";
    remote.sequences.push_back(make_seed_sequence(remote.project_settings));
    remote.sequences.front().name = "Cut from the server";
    json state = project_sync_timeline_document::portable_timeline_document(remote).value();
    state["version"] = 2;
    documents_->put(kId, "timeline", std::nullopt,
                    {{"document_id", kWorkspaceDoc}, {"revision", 3}, {"schema_version", 1}, {"state", state},
                     {"content_hash", project_sync_timeline_document::document_hash(state).value()}});
    const std::string answer = download();
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const fs::path folder = json::parse(answer.substr(5)).get<std::string>();
    auto project = bridge::workspace_to_project(folder);
    ASSERT_TRUE(project) << project.error().display();
    ASSERT_EQ(project->sequences.size(), 1u);
    EXPECT_EQ(project->sequences.front().name, "Cut from the server") << [&] {
        std::ifstream in(folder / ".tavik" / "project.tavik");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(project->sequences.front().id, remote.sequences.front().id);
    EXPECT_TRUE(registered());
}

TEST_F(PersonalSyncDownload, RefusalsAndLateFailuresLeaveNoFolderAndNoEntry) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string id;
        std::string expected_prefix;
    };
    json other = settings_state_;
    other["projectId"] = "11111111-2222-4333-8444-555555555555";
    json wrong_workspace = canvas_history_testing::workspace_document("ws-other", "Boards", {"p1"});
    const Case cases[] = {
        {"settings of another project", [&] { put_settings(other); }, kId,
         refused("Synced Project settings belong to another Project")},
        {"a workspace under another key", [&] { put_workspace(wrong_workspace, kWorkspaceDoc); }, kId,
         refused("Synced AI Studio workspace identity is invalid")},
        {"a workspace id that is no UUID (after the folder was made)",
         [&] { put_workspace(canvas_history_testing::workspace_document("ws-1", "Boards", {"p1"}), "not-a-uuid"); }, kId,
         "error:{\"code\":\"ProjectRepository\""},
        {"an id the server spells otherwise", [] {}, "5F0C2D9E-8A41-4C3B-9E57-1D2A3B4C5D6E",
         "error:{\"code\":\"ProjectRepository\",\"details\":\"unexpected status 404"},
        {"not a UUID", [] {}, "film", "error:{\"code\":\"ProjectRepository\""},
        // Last: the timeline stays on the server for the rest of the test.
        {"a timeline this build cannot install",
         [&] {
             documents_->put(kId, "timeline", std::nullopt,
                             {{"document_id", kWorkspaceDoc}, {"revision", 1}, {"schema_version", 1},
                              {"state", json::object()}, {"content_hash", repo::state_content_hash(json::object()).value()}});
         },
         kId, refused("Server returned an invalid Timeline document")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_settings(settings_state_);
        put_workspace(canvas_history_testing::workspace_document("ws-1", "Boards", {"p1"}), kWorkspaceDoc);
        c.arrange();
        const std::string answer = download(c.id);
        EXPECT_TRUE(answer.starts_with(c.expected_prefix)) << answer;
        EXPECT_EQ(folders(), 0u);
        EXPECT_FALSE(registered());
    }
    // The page's spelling is what the server was asked for.
    EXPECT_FALSE(requests("GET", "/v0/projects/5F0C2D9E-8A41-4C3B-9E57-1D2A3B4C5D6E/synced").empty());
}

}  // namespace
}  // namespace tavik::commands::project::personal_sync
