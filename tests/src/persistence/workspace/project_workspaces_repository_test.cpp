// Private drafts on a real catalogue: commits with their operation and sync
// intent, deletions, owner stamps and the hidden legacy canvas workspace,
// checked in the database as another process reads it.

#include "persistence/workspace/project_workspaces_repository.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/commands/canvas_history_fixture.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::project_workspaces_repository {
namespace {

using canvas_history_testing::CanvasHistoryCatalog;
using canvas_history_testing::kProject;
using canvas_history_testing::kProjectText;
using canvas_history_testing::workspace_document;
using nlohmann::json;
namespace repo = state::local_project_repository;

std::string sql(const CanvasHistoryCatalog& catalog, const std::string& query) {
    const auto out = test::shell_output("sqlite3 -readonly " +
                                        test::shell_quote((catalog.data_dir() / "projects.sqlite3").string()) + " " +
                                        test::shell_quote(query));
    return out ? *out : "<sqlite3 failed>";
}

json draft(int marker) { return workspace_document("ws", "Board", {"p1"}, marker); }

TEST(PrivateDrafts, CommitStoresOneOperationAndRefusesAStaleRevision) {
    CanvasHistoryCatalog catalog("drafts-commit");
    const auto& repository = catalog.repository();
    ASSERT_TRUE(create_local_workspace_in_repository(repository, kProject, kProjectText, draft(0)));

    auto committed = commit_local_workspace_in_repository(repository, kProject, "AAAAAAAA-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
                                                          "ws", 0, draft(1), "user-1");
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(committed->revision, 1U);
    EXPECT_EQ(committed->project_id, "AAAAAAAA-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    EXPECT_EQ(committed->document["pages"][0]["marker"], 1);
    EXPECT_EQ(sql(catalog, "SELECT revision_number FROM revisions ORDER BY revision_number"), "0\n1\n");
    EXPECT_EQ(sql(catalog, "SELECT count(*), min(json_extract(payload_json, '$.kind')), "
                           "min(json_extract(payload_json, '$.workspaceId')), min(actor_id), min(actor_kind), "
                           "min(base_revision_number) FROM operations"),
              "1|canvas-workspace-snapshot-updated|ws|user-1|user|0\n");
    const std::string saved_at = sql(catalog, "SELECT json_extract(payload_json, '$.saved_at') FROM operations");
    EXPECT_TRUE(saved_at.starts_with("20")) << saved_at;
    EXPECT_EQ(sql(catalog, "SELECT count(*) FROM project_sync_outbox"), "0\n");  // not bound to sync

    for (std::uint64_t stale : {0U, 2U}) {
        auto refused = commit_local_workspace_in_repository(repository, kProject, kProjectText, "ws", stale, draft(9),
                                                            "user-1");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Workspace revision conflict: expected " + std::to_string(stale) + ", actual 1");
    }
    EXPECT_EQ(sql(catalog, "SELECT count(*) FROM revisions"), "2\n");

    // Strict on both sides: an invalid document, or a stored head with a
    // kind this version does not know, is not overwritten.
    json broken = draft(2);
    broken["pages"][0]["view"]["zoom"] = 0;
    EXPECT_EQ(commit_local_workspace_in_repository(repository, kProject, kProjectText, "ws", 1, broken, "user-1").error(),
              "Page view zoom must be greater than zero: p1");
    EXPECT_EQ(commit_local_workspace_in_repository(repository, kProject, kProjectText, "missing", 0, draft(2), "u")
                  .error(),
              "document belongs to another Workspace");
    json unknown = draft(2);
    unknown["pages"][0]["graph"]["nodes"] = {{{"id", "n"}, {"kind", "wormhole"}}};
    auto head = load_required_local_workspace(repository, kProject, "ws");
    ASSERT_TRUE(head);
    catalog.commit(head->document_id, 1, unknown);
    EXPECT_TRUE(local_workspace_from_snapshot(kProjectText, "ws", *load_required_local_workspace(repository, kProject, "ws")));
    EXPECT_EQ(commit_local_workspace_in_repository(repository, kProject, kProjectText, "ws", 2, draft(3), "user-1")
                  .error(),
              "Graph node kind is unsupported: wormhole");
}

TEST(PrivateDrafts, ASyncedProjectQueuesTheCommitWithItsSeed) {
    CanvasHistoryCatalog catalog("drafts-sync");
    const auto& repository = catalog.repository();
    ASSERT_TRUE(create_local_workspace_in_repository(repository, kProject, kProjectText, draft(0)));
    repo::SqliteProjectSync sync(repository);
    ASSERT_TRUE(sync.set_project_sync_mode(kProject, repo::ProjectSyncMode::synced("acct"), "https://example.test"));

    auto mine = commit_local_workspace_in_repository(repository, kProject, kProjectText, "ws", 0, draft(1), "acct");
    ASSERT_TRUE(mine) << mine.error();
    auto other = commit_local_workspace_in_repository(repository, kProject, kProjectText, "ws", 1, draft(2), "user-1");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(sql(catalog, "SELECT account_id, status, coalesce(last_error, '') FROM project_sync_outbox "
                           "ORDER BY local_revision_number"),
              "acct|pending|\nuser-1|failed|account-mismatch\n");
    auto intents = sync.list_project_sync_intents(kProject, 10);
    ASSERT_TRUE(intents);
    ASSERT_EQ(intents->size(), 2U);
    const json& body = (*intents)[0].payload;
    EXPECT_EQ(body["expected_revision"], 0);
    EXPECT_EQ(body["operations"].size(), 1U);
    EXPECT_EQ(body["operations"][0]["payload"]["kind"], "canvas-workspace-snapshot-updated");
    EXPECT_EQ(body["operations"][0]["base_revision"], 0);
    // The server copies leave the personal members behind.
    EXPECT_FALSE(body["snapshot"].contains("ownerUserId"));
    EXPECT_EQ(body["snapshot"]["pages"][0]["marker"], 1);
    EXPECT_EQ(body["seed"]["initial_state"]["pages"][0]["marker"], 0);
    EXPECT_EQ(body["seed"]["schema_version"], 4);
    const auto stored = load_required_local_workspace(repository, kProject, "ws");
    ASSERT_TRUE(stored);
    EXPECT_EQ(body["seed"]["document_id"], stored->document_id.to_string());
    EXPECT_EQ(stored->revision.value, 2U);
    auto hash = [](const json& v) { return repo::state_content_hash(v).value(); };
    EXPECT_EQ(body["content_hash"], hash(body["snapshot"]));
    EXPECT_EQ(body["seed"]["content_hash"], hash(body["seed"]["initial_state"]));
    EXPECT_EQ(body["commit_id"], (*intents)[0].commit_id.to_string());

    // A synced delete leaves a pending deletion for the server.
    ASSERT_TRUE(delete_local_workspace_in_repository(repository, kProject, "ws", 2));
    EXPECT_EQ(sql(catalog, "SELECT logical_key, account_id, status FROM project_sync_deletions"), "ws|acct|pending\n");
    EXPECT_EQ(load_required_local_workspace(repository, kProject, "ws").error(), "Private draft Workspace not found: ws");
}

TEST(PrivateDrafts, DeleteChecksTheRevisionAndTeamProjectsHaveNoDrafts) {
    CanvasHistoryCatalog catalog("drafts-delete");
    const auto& repository = catalog.repository();
    ASSERT_TRUE(create_local_workspace_in_repository(repository, kProject, kProjectText, draft(0)));
    EXPECT_EQ(delete_local_workspace_in_repository(repository, kProject, "ws", 3).error(),
              "Workspace revision conflict: expected 3, actual 0");
    EXPECT_EQ(delete_local_workspace_in_repository(repository, kProject, "nope", 0).error(),
              "Private draft Workspace not found: nope");
    EXPECT_EQ(drafts_account_scoped(repository, kProject).value(), false);

    catalog.make_team_owned("team-1");
    const std::string team = "Team Projects use server authority and do not have personal Workspaces";
    EXPECT_EQ(delete_local_workspace_in_repository(repository, kProject, "ws", 0).error(), team);
    EXPECT_EQ(commit_local_workspace_in_repository(repository, kProject, kProjectText, "ws", 0, draft(1), "u").error(),
              team);
    EXPECT_EQ(drafts_account_scoped(repository, kProject).error(), team);
    EXPECT_EQ(sql(catalog, "SELECT count(*) FROM revisions"), "1\n");
}

TEST(PrivateDrafts, OwnerStampsAndOwnershipCompareTheTrimmedIdentityExactly) {
    auto stamped = stamp_local_document_owner(draft(0), std::optional<std::string>("  user-2 "));
    ASSERT_TRUE(stamped);
    EXPECT_EQ((*stamped)["ownerUserId"], "user-2");
    EXPECT_EQ((*stamped)["title"], "Board");
    EXPECT_EQ(stamp_local_document_owner(json::array(), std::optional<std::string>("u")).error(),
              "Private draft document must be an object");
    EXPECT_EQ(stamp_local_document_owner(draft(0), std::nullopt).error(),
              "Personal Workspaces need a signed-in identity \xE2\x80\x94 sign in and try again");
    EXPECT_EQ(stamp_local_document_owner(draft(0), std::optional<std::string>("a\x01")).error(),
              "signed-in user ID must be a trimmed safe ID");
    EXPECT_TRUE(snapshot_owned_by(*stamped, "user-2"));
    EXPECT_FALSE(snapshot_owned_by(*stamped, "User-2"));
    EXPECT_FALSE(snapshot_owned_by(json{{"ownerUserId", " user-2"}}, " user-2"));
    EXPECT_FALSE(snapshot_owned_by(json{{"ownerUserId", 7}}, "7"));
    EXPECT_FALSE(snapshot_owned_by(json::array(), "user-2"));
}

TEST(HiddenLegacyCanvas, TheAdoptedIdIsHiddenUnderAShareMarkerOrATeamOwner) {
    EXPECT_EQ(adopted_workspace_id(*types::project_model::DocumentId::parse("00000000-0000-0000-0000-000000000000")),
              "c2dd8c57-a3ee-58de-ae04-7298cefe7fa5");
    CanvasHistoryCatalog catalog("drafts-hidden");
    const auto& repository = catalog.repository();
    auto canvas = repo::create_keyed_document(*repository, kProject, types::project_model::DocumentId::random(),
                                              types::project_model::DocumentKind::Canvas, "", 1,
                                              json{{"nodes", json::array()}}, "h");
    ASSERT_TRUE(canvas) << canvas.error().to_string();
    const std::string hidden_id = adopted_workspace_id(canvas->document_id);
    for (const std::string& id : {std::string("first"), hidden_id, std::string("last")}) {
        ASSERT_TRUE(create_local_workspace_in_repository(repository, kProject, kProjectText,
                                                         workspace_document(id, "T", {"p"})));
    }
    auto keys = [&] {
        std::vector<std::string> out;
        auto listed = list_visible_personal_workspace_documents(repository, kProject);
        EXPECT_TRUE(listed) << listed.error();
        if (listed) {
            for (const auto& d : *listed) out.push_back(d.logical_key);
        }
        return out;
    };
    // A personal project without a share marker hides nothing.
    EXPECT_EQ(keys(), (std::vector<std::string>{"first", hidden_id, "last"}));
    EXPECT_FALSE(is_legacy_canvas_workspace_hidden(repository, kProject, hidden_id).value());

    const auto marker = catalog.data_dir().parent_path() / "project" / ".tavik" / "legacy-canvas-share.json";
    std::filesystem::create_directories(marker.parent_path());
    std::ofstream(marker) << json{{"version", 1}, {"kind", "legacy-canvas-share"}, {"projectId", kProjectText},
                                  {"teamId", "team-1"}}
                                 .dump();
    EXPECT_EQ(keys(), (std::vector<std::string>{"first", "last"}));
    std::filesystem::remove(marker);
    EXPECT_EQ(keys(), (std::vector<std::string>{"first", hidden_id, "last"}));
    catalog.make_team_owned("team-1");
    EXPECT_EQ(keys(), (std::vector<std::string>{"first", "last"}));
    EXPECT_TRUE(is_legacy_canvas_workspace_hidden(repository, kProject, hidden_id).value());
    EXPECT_FALSE(is_legacy_canvas_workspace_hidden(repository, kProject, "first").value());
    EXPECT_EQ(load_required_local_workspace(repository, kProject, hidden_id).error(),
              "Private draft Workspace not found: " + hidden_id);
}

}  // namespace
}  // namespace tavik::commands::project_workspaces_repository
