#include "persistence/workspace/project_workspace_history_local.hpp"

#include <gtest/gtest.h>

#include <set>

#include "src/commands/canvas_history_fixture.hpp"
#include "state/local_project_repository/history.hpp"

namespace tavik::commands::project_workspace_history_local {
namespace {

using namespace canvas_history_testing;

class LocalCanvasHistory : public ::testing::Test {
protected:
    std::vector<std::uint64_t> revisions(const json& page) {
        std::vector<std::uint64_t> out;
        for (const auto& item : page["items"]) out.push_back(item["revision"].get<std::uint64_t>());
        return out;
    }
    json page(std::optional<std::uint64_t> before, std::uint16_t size, const std::string& ws = "ws-1") {
        auto listed = list_local_history(db.repository(), kProject, kProjectText, ws, before, size);
        EXPECT_TRUE(listed) << listed.error();
        return listed ? *listed : json();
    }

    CanvasHistoryCatalog db;
};

TEST_F(LocalCanvasHistory, PagesThroughTwoHundredFiftyRevisionsWithBeforeRevision) {
    db.add_workspace("ws-1", 249);  // revisions 0 to 249
    std::vector<std::uint64_t> seen;
    std::optional<std::uint64_t> before;
    int pages = 0;
    for (;;) {
        const json p = page(before, 100);
        ASSERT_EQ(p["history_available_from_revision"], 0);
        auto got = revisions(p);
        seen.insert(seen.end(), got.begin(), got.end());
        ++pages;
        if (p["next_before_revision"].is_null()) break;
        ASSERT_EQ(p["next_before_revision"], got.back());
        before = p["next_before_revision"].get<std::uint64_t>();
        ASSERT_LT(pages, 5);
    }
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(seen.size(), 250u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 249 - i);

    // A page that ends exactly at the oldest revision has no cursor; so has
    // a page before revision 0.
    EXPECT_EQ(revisions(page(50, 50)).size(), 50u);
    EXPECT_TRUE(page(50, 50)["next_before_revision"].is_null());
    EXPECT_TRUE(page(0, 10)["items"].empty());
    EXPECT_TRUE(page(0, 10)["next_before_revision"].is_null());
}

TEST_F(LocalCanvasHistory, EntriesDescribeBaselineAndEdits) {
    db.add_workspace("ws-1", 1);
    const json p = page(std::nullopt, 10);
    ASSERT_EQ(p["items"].size(), 2u);
    const json& edit = p["items"][0];
    const json& base = p["items"][1];
    EXPECT_EQ(edit["origin"], "edit");
    EXPECT_EQ(edit["parent_revision"], 0);
    EXPECT_EQ(edit["created_by_user_id"], kUser);
    EXPECT_EQ(edit["project_id"], kProjectText);
    EXPECT_EQ(base["origin"], "baseline");
    EXPECT_EQ(base["summary"], "History begins here");
    EXPECT_TRUE(base["parent_revision"].is_null());
    EXPECT_TRUE(base["created_by_user_id"].is_null());  // a created draft records no operation
}

TEST_F(LocalCanvasHistory, NamedSnapshotThenRestoreRefusesAStaleHead) {
    db.add_workspace("ws-1", 4);  // head 4
    const std::string snapshot = "11111111-2222-4333-8444-555555555555";
    auto named = create_local_named_snapshot(db.repository(), "  Keep  ", kProjectText, "ws-1", kUser, snapshot,
                                             kProject, 1);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ((*named)["name"], "  Keep  ");
    EXPECT_EQ((*named)["revision"], 1);
    EXPECT_TRUE((*named)["created_at"].get<std::string>().ends_with("+00:00"));
    // The same request again answers the stored snapshot; another name does not.
    auto again = create_local_named_snapshot(db.repository(), "  Keep  ", kProjectText, "ws-1", kUser, snapshot,
                                             kProject, 1);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *named);
    auto renamed = create_local_named_snapshot(db.repository(), "Other", kProjectText, "ws-1", kUser, snapshot,
                                               kProject, 1);
    ASSERT_FALSE(renamed);
    EXPECT_NE(renamed.error().find("retried with different content"), std::string::npos) << renamed.error();

    // The snapshot shows on revision 1 and nowhere else.
    const auto listed = page(std::nullopt, 10);
    for (const auto& item : listed["items"]) {
        EXPECT_EQ(item["snapshots"].size(), item["revision"] == 1 ? 1u : 0u) << item["revision"];
    }

    const std::string commit = "99999999-8888-4777-8666-555555555555";
    auto stale = restore_local_named_snapshot(db.repository(), kProject, "ws-1", kUser, snapshot, commit, 3);
    ASSERT_FALSE(stale);
    EXPECT_EQ(revisions(page(std::nullopt, 10)).front(), 4u);  // nothing committed

    auto restored = restore_local_named_snapshot(db.repository(), kProject, "ws-1", kUser, snapshot, commit, 4);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, 5u);
    const json head = page(std::nullopt, 1)["items"][0];
    EXPECT_EQ(head["origin"], "restore");
    EXPECT_EQ(head["restored_from_revision"], 1);
    EXPECT_EQ(head["summary"], "Restored revision 1");
    EXPECT_EQ(head["commit_id"], commit);

    auto restored_doc = get_local_history_detail(db.repository(), kProject, kProjectText, "ws-1", 5);
    auto source_doc = get_local_history_detail(db.repository(), kProject, kProjectText, "ws-1", 1);
    ASSERT_TRUE(restored_doc && source_doc);
    EXPECT_EQ((*restored_doc)["document"], (*source_doc)["document"]);
    EXPECT_EQ((*source_doc)["document"]["pages"][0]["marker"], 1);
    EXPECT_EQ(revisions(page(std::nullopt, 10)).size(), 6u);  // 0 to 4 kept, 5 added
}

TEST_F(LocalCanvasHistory, RefusalsNameTheirCause) {
    db.add_workspace("ws-1", 2);
    const auto& r = db.repository();
    struct Case {
        const char* what;
        Checked<json> got;
        std::string message;
    };
    const std::string snap = "11111111-2222-4333-8444-555555555555";
    Case cases[] = {
        {"missing workspace", list_local_history(r, kProject, kProjectText, "nope", std::nullopt, 5),
         "Private draft Workspace not found: nope"},
        {"missing revision", get_local_history_detail(r, kProject, kProjectText, "ws-1", 9),
         "Canvas revision not found: 9"},
        {"snapshot id not a UUID", create_local_named_snapshot(r, "n", kProjectText, "ws-1", kUser, "abc", kProject, 1),
         "Snapshot ID must be a UUID"},
    };
    for (auto& c : cases) {
        ASSERT_FALSE(c.got) << c.what;
        EXPECT_EQ(c.got.error(), c.message) << c.what;
    }
    auto unknown = restore_local_named_snapshot(r, kProject, "ws-1", kUser, snap, snap, 2);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Canvas Snapshot not found");

    db.make_team_owned("team-1");
    auto team = list_local_history(r, kProject, kProjectText, "ws-1", std::nullopt, 5);
    ASSERT_FALSE(team);
    EXPECT_EQ(team.error(), "Team Projects use server authority and do not have personal Workspaces");
    auto missing = list_local_history(r, kProject, kProjectText, "nope", std::nullopt, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Private draft Workspace not found: nope");
}

TEST_F(LocalCanvasHistory, DraftTakesFreshIdsAndLeavesTheSourceAlone) {
    db.add_workspace("ws-1", 7, "Moodboard", {"p1", "p2", "p3"});
    auto source = historical_local_source(db.repository(), kProject, "ws-1", 7);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->title, "Moodboard");
    EXPECT_EQ(source->linked_shot_ids, std::vector<std::string>{"shot-1"});

    std::set<std::string> ids{"ws-1", "p1", "p2", "p3"};
    for (int i = 0; i < 2; ++i) {
        auto made = create_local_draft_from_history(db.repository(), kProjectText, "ws-1", kUser, *source, kProject, 7);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ((*made)["revision"], 0);
        EXPECT_EQ((*made)["project_id"], kProjectText);
        const std::string ws = (*made)["workspace_id"];
        auto stored = project_workspaces_repository::load_required_local_workspace(db.repository(), kProject, ws);
        ASSERT_TRUE(stored) << stored.error();
        const json& d = stored->state;
        EXPECT_EQ(d["title"], "Moodboard \xE2\x80\x94 revision 7");
        EXPECT_EQ(d["participantUserIds"], json::array({kUser}));
        EXPECT_EQ(d["activePageId"], d["pages"][0]["pageId"]);
        EXPECT_TRUE(ids.insert(ws).second) << "workspace id reused: " << ws;
        for (const auto& p : d["pages"]) {
            EXPECT_TRUE(ids.insert(p["pageId"].get<std::string>()).second) << "page id reused";
            EXPECT_EQ(p["workspaceId"], ws);
            EXPECT_EQ(p["marker"], 7);
        }
    }
    EXPECT_EQ(revisions(page(std::nullopt, 20)).front(), 7u);  // the source gained no revision

    DraftSource broken{"T", {{"pages", json::object()}}, {}};
    auto refused = create_local_draft_from_history(db.repository(), kProjectText, "ws-1", kUser, broken, kProject, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Historical Canvas pages must be an array");
}

}  // namespace
}  // namespace tavik::commands::project_workspace_history_local
