// The replica's own rows inside the adoption's transaction: synced state,
// seeded documents and their heads, or nothing at all.

#include "src/state/local_project_repository/project_sync_fixture.hpp"
#include "state/local_project_repository/personal_sync_replica.hpp"

namespace tavik::state::local_project_repository::test_sync {
namespace {

class PersonalSyncReplica : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        p_ = project(uuid_text('a'), CatalogProjectOwnership::personal());
    }
    PersonalSyncReplicaDocument replica(DocumentKind kind, const std::string& key, nlohmann::json state,
                                        std::uint64_t remote, std::optional<ProjectId> owner = std::nullopt) {
        const auto hash = state_content_hash(state).value();
        return {{hash, std::move(state), owner.value_or(p_), DocumentId::random(), 2, kind}, key,
                "srv-" + std::to_string(remote), RevisionNumber{remote}};
    }
    std::string seed_replica(const std::vector<PersonalSyncReplicaDocument>& documents) {
        return outcome(repo_->write([&](const sqlite::Connection& c) {
            return seed_personal_sync_replica_in_transaction(c, p_, "acct", "https://s", documents);
        }));
    }
    ProjectId p_;
};

TEST_F(PersonalSyncReplica, PreconditionsComeFirst) {
    const std::vector<PersonalSyncReplicaDocument> one{replica(DocumentKind::ProjectSettings, "", {{"n", 0}}, 3)};
    const std::string refused = "invalid document operation: a Personal replica needs account-bound documents";
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::personal(), "acct", "https://s", one)),
              "ok");
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::team("t"), "acct", "https://s", one)),
              refused);
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::unknown(), "acct", "https://s", one)),
              refused);
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::personal(), " ", "https://s", one)),
              refused);
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::personal(), "acct", "\t", one)), refused);
    EXPECT_EQ(outcome(check_personal_sync_replica(CatalogProjectOwnership::personal(), "acct", "https://s", {})),
              refused);
}

TEST_F(PersonalSyncReplica, SeedsEveryDocumentWithItsHead) {
    const auto other = project(uuid_text('b'), CatalogProjectOwnership::personal());
    const std::string wrong = "invalid document operation: replica document belongs to another Project or authority";
    const auto before = dump();
    const std::pair<std::string, std::string> refused[] = {
        {seed_replica({replica(DocumentKind::ProjectSettings, "", {{"n", 0}}, 3),
                       replica(DocumentKind::Timeline, "", {{"tracks", 0}}, 1)}),
         wrong},
        {seed_replica({replica(DocumentKind::Canvas, "", {{"n", 0}}, 1)}), wrong},
        {seed_replica({replica(DocumentKind::ProjectSettings, "", {{"n", 0}}, 3, other)}), wrong},
        {seed_replica({replica(DocumentKind::CanvasWorkspace, "ws", {{"workspaceId", "other"}}, 3)}),
         "invalid document operation: a Canvas Workspace snapshot must match its durable workspace id"},
    };
    for (const auto& [got, want] : refused) EXPECT_EQ(got, want);
    EXPECT_EQ(dump(), before);

    const auto settings = replica(DocumentKind::ProjectSettings, "", {{"n", 0}}, 3);
    const auto ws = replica(DocumentKind::CanvasWorkspace, "ws", {{"workspaceId", "ws"}}, 8);
    EXPECT_EQ(seed_replica({settings, ws}), "ok");
    EXPECT_EQ(sql("SELECT d.kind, d.logical_key, d.head_revision_number, h.remote_revision_number, "
                  "h.local_revision_number, h.content_hash, h.server_origin FROM documents d "
                  "JOIN project_sync_heads h ON h.document_id = d.id ORDER BY d.kind;"),
              "canvas-workspace|ws|0|8|0|srv-8|https://s\nproject-settings||0|3|0|srv-3|https://s\n");
    const auto state = sync_->project_sync_state(p_).value();
    EXPECT_EQ(state.mode, ProjectSyncMode::synced("acct"));
    EXPECT_EQ(state.server_origin, "https://s");
}

// The whole replica: a downloaded folder adopted as a new project with its
// synced documents, in one transaction.
class PersonalSyncReplicaAdoption : public SyncFixture {
protected:
    // A folder with a timeline that uses one asset, and one binding.
    WorkspaceAdoption download(const std::string& id, const std::string& folder_name = "download") {
        const auto folder = scratch_.path() / folder_name;
        fs::create_directories(folder);
        WorkspaceAdoption a;
        a.project.id = ProjectId::parse(id).value();
        a.project.display_name = "Downloaded";
        a.project.created_at = json::UtcDateTime(std::chrono::seconds(1'700'000'000));
        a.project.modified_at = a.project.created_at;
        a.workspace_path = folder;
        const nlohmann::json timeline = {{"tracks", {{{"media_ref", media}}}}};
        a.documents.push_back({DocumentId::random(), DocumentKind::Timeline, 2, timeline,
                               state_content_hash(timeline).value()});
        a.assets.push_back({utils::Uuid::parse(media).value(),
                            {{"name", "a.mov"}},
                            {{"/media/a.mov", "filesystem", "available", std::nullopt, std::nullopt, std::nullopt}}});
        a.path_bindings.push_back({"media-root", "/media", "filesystem"});
        a.ownership = CatalogProjectOwnership::personal();
        return a;
    }
    static PersonalSyncReplicaDocument synced_document(const ProjectId& project, DocumentKind kind,
                                                       const std::string& key, nlohmann::json state,
                                                       std::uint64_t remote) {
        const auto hash = state_content_hash(state).value();
        return {{hash, std::move(state), project, DocumentId::random(), 1, kind}, key,
                "server-hash-" + std::to_string(remote), RevisionNumber{remote}};
    }
    // The project settings and one canvas workspace of `project`.
    static std::vector<PersonalSyncReplicaDocument> synced_documents(const ProjectId& project) {
        return {synced_document(project, DocumentKind::ProjectSettings, "", {{"fps", 25}}, 4),
                synced_document(project, DocumentKind::CanvasWorkspace, "ws-1", {{"workspaceId", "ws-1"}}, 9)};
    }
    std::string adopt(const WorkspaceAdoption& a, const std::vector<PersonalSyncReplicaDocument>& documents,
                      std::string_view account = "acct", std::string_view origin = "https://s") {
        return outcome(adopt_personal_sync_replica(*repo_, a, account, origin, documents));
    }

    static constexpr const char* media = "11111111-1111-4111-8111-111111111111";
};

TEST_F(PersonalSyncReplicaAdoption, RegistersTheFolderAndItsSyncedDocumentsTogether) {
    const auto a = download(uuid_text('a'));
    const auto id = a.project.id.to_string();
    ASSERT_EQ(adopt(a, synced_documents(a.project.id)), "ok");

    EXPECT_EQ(sql("SELECT p.ownership_kind, l.kind, l.path FROM projects p JOIN project_locations l "
                  "ON l.project_id = p.id;"),
              "personal|workspace|" + fs::canonical(a.workspace_path).string() + "\n");
    // The folder's own documents start at revision 0 under the adoption's
    // request hash; the synced ones at revision 0 with the server's heads.
    EXPECT_EQ(sql("SELECT d.kind, d.logical_key, d.head_revision_number, r.revision_number, "
                  "r.request_hash = 'workspace-adoption:" + id + "', "
                  "h.remote_revision_number, h.local_revision_number, h.content_hash, h.server_origin "
                  "FROM documents d JOIN revisions r ON r.id = d.head_revision_id "
                  "LEFT JOIN project_sync_heads h ON h.document_id = d.id ORDER BY d.kind;"),
              "canvas-workspace|ws-1|0|0|0|9|0|server-hash-9|https://s\n"
              "project-settings||0|0|0|4|0|server-hash-4|https://s\n"
              "timeline||0|0|1||||\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM document_current_states;"), "3\n");
    EXPECT_EQ(sql("SELECT a.id, l.locator FROM assets a JOIN asset_locations l ON l.asset_id = a.id;"
                  "SELECT binding_key, locator FROM project_path_bindings;"),
              std::string(media) + "|/media/a.mov\nmedia-root|/media\n");
    const auto state = sync_->project_sync_state(a.project.id).value();
    EXPECT_EQ(state.mode, ProjectSyncMode::synced("acct"));
    EXPECT_EQ(state.server_origin, "https://s");
    EXPECT_EQ(sql("PRAGMA foreign_key_check; PRAGMA integrity_check;"), "ok\n");
}

TEST_F(PersonalSyncReplicaAdoption, EveryRefusalLeavesTheCatalogueAsItWas) {
    // One registered project, one project row whose folder is gone.
    const auto registered = project(uuid_text('b'), CatalogProjectOwnership::personal());
    const auto unlocated = project(uuid_text('c'), CatalogProjectOwnership::personal());
    exec("DELETE FROM project_locations WHERE project_id = ?1", unlocated.to_string());
    const auto before = dump();

    const std::string account_bound = "invalid document operation: a Personal replica needs account-bound documents";
    const std::string existing =
        "invalid document operation: a new workspace cannot replace an existing local Project identity";
    const std::string authority =
        "invalid document operation: replica document belongs to another Project or authority";

    const auto fresh = download(uuid_text('a'));
    const auto ok = synced_documents(fresh.project.id);
    auto team = fresh;
    team.ownership = CatalogProjectOwnership::team("t");
    auto two_timelines = fresh;
    two_timelines.documents.push_back(fresh.documents[0]);
    two_timelines.documents.back().document_id = DocumentId::random();
    auto held_folder = fresh;
    held_folder.workspace_path = scratch_.path() / ("folder-" + registered.to_string());
    auto missing_folder = fresh;
    missing_folder.workspace_path = scratch_.path() / "never-made";
    auto with_timeline = ok;
    with_timeline.push_back(synced_document(fresh.project.id, DocumentKind::Timeline, "", {{"tracks", 0}}, 1));
    auto foreign = ok;
    foreign.back().document.project_id = registered;

    const struct {
        const char* name;
        std::string got;
        std::string want;
    } cases[] = {
        // The account check comes before the folder is looked at.
        {"team ownership", adopt(team, ok), account_bound},
        {"unknown ownership, missing folder",
         [&] {
             auto a = missing_folder;
             a.ownership = CatalogProjectOwnership::unknown();
             return adopt(a, ok);
         }(),
         account_bound},
        {"blank account", adopt(fresh, ok, " \t"), account_bound},
        {"blank origin", adopt(fresh, ok, "acct", ""), account_bound},
        {"no documents", adopt(fresh, {}), account_bound},
        {"two timelines", adopt(two_timelines, ok),
         "invalid document operation: workspace adoption contains duplicate document identity or kind"},
        {"registered id", adopt(download(registered.to_string(), "again"), synced_documents(registered)), existing},
        {"id without a folder", adopt(download(unlocated.to_string(), "again"), synced_documents(unlocated)),
         existing},
        {"folder of another project", adopt(held_folder, ok),
         "invalid document operation: workspace adoption destination " +
             fs::canonical(held_folder.workspace_path).string() + " is already owned by " + registered.to_string() +
             "; refused to adopt " + fresh.project.id.to_string() + " over it"},
        // These fail after the project and its documents were written.
        {"a timeline among the synced documents", adopt(fresh, with_timeline), authority},
        {"a synced document of another project", adopt(fresh, foreign), authority},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.name;
    }
    EXPECT_EQ(outcome(adopt_personal_sync_replica(*repo_, missing_folder, "acct", "https://s", ok)).substr(0, 24),
              "invalid project location");
    EXPECT_EQ(dump(), before);
}

}  // namespace
}  // namespace tavik::state::local_project_repository::test_sync
