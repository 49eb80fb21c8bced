#include "persistence/workspace/project_workspace_history_document.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "src/commands/canvas_history_fixture.hpp"
#include "state/local_project_repository/document_snapshots.hpp"
#include "state/local_project_repository/history.hpp"

namespace tavik::commands::project_workspace_history_document {
namespace {

using canvas_history_testing::workspace_document;
using nlohmann::json;
namespace repo = state::local_project_repository;

TEST(CanvasHistoryWire, TimesAreUtcWithOffsetAndAsFewFractionDigitsAsNeeded) {
    using namespace std::chrono;
    const auto base = tavik::json::UtcDateTime(seconds(1'700'000'000));
    const std::pair<nanoseconds, const char*> cases[] = {
        {nanoseconds(0), "2023-11-14T22:13:20+00:00"},
        {milliseconds(120), "2023-11-14T22:13:20.120+00:00"},
        {microseconds(5), "2023-11-14T22:13:20.000005+00:00"},
        {nanoseconds(7), "2023-11-14T22:13:20.000000007+00:00"},
    };
    for (const auto& [offset, text] : cases) EXPECT_EQ(utc_text(base + offset), text);
}

repo::DocumentRevisionSummary revision(std::uint64_t number, std::optional<json> payload) {
    repo::DocumentRevisionSummary r;
    r.revision_id = types::project_model::RevisionId::random();
    r.revision_number = {number};
    r.content_hash = "h" + std::to_string(number);
    r.committed_at = tavik::json::UtcDateTime(std::chrono::seconds(1'700'000'000));
    r.payload = std::move(payload);
    if (number > 0) r.actor = types::project_model::Actor{"user-7", types::project_model::ActorKind::System, "d"};
    return r;
}

repo::NamedDocumentSnapshot named(std::uint64_t number, std::string name) {
    repo::NamedDocumentSnapshot s;
    s.snapshot_id = utils::Uuid::v4();
    s.revision_number = {number};
    s.name = std::move(name);
    s.created_by_user_id = "user-1";
    s.created_at = tavik::json::UtcDateTime(std::chrono::seconds(1'700'000'000));
    return s;
}

TEST(CanvasHistoryWire, EntryOriginFollowsTheFirstOperationsPayload) {
    struct Case {
        std::uint64_t number;
        std::optional<json> payload;
        const char* origin;
        json restored_from;
        const char* summary;
    };
    const json restore3{{"kind", "history.restore"}, {"source_revision", 3}};
    const Case cases[] = {
        {0, std::nullopt, "baseline", nullptr, "History begins here"},
        {7, restore3, "restore", 3, "Restored revision 3"},
        {0, restore3, "restore", 3, "Restored revision 3"},
        {7, json{{"kind", "history.restore"}, {"source_revision", 3.5}}, "restore", nullptr, "Canvas updated"},
        {7, json{{"kind", "history.restore"}, {"source_revision", -1}}, "restore", nullptr, "Canvas updated"},
        {7, json{{"kind", "history.restore"}}, "restore", nullptr, "Canvas updated"},
        {7, json{{"kind", "other"}, {"source_revision", 3}}, "edit", nullptr, "Canvas updated"},
        {7, std::nullopt, "edit", nullptr, "Canvas updated"},
    };
    for (const auto& c : cases) {
        const json e = local_history_summary(revision(c.number, c.payload), {}, "P", "W");
        SCOPED_TRACE(c.number);
        EXPECT_EQ(e["origin"], c.origin);
        EXPECT_EQ(e["restored_from_revision"], c.restored_from);
        EXPECT_EQ(e["summary"], c.summary);
        EXPECT_EQ(e["parent_revision"], c.number == 0 ? json(nullptr) : json(c.number - 1));
        EXPECT_EQ(e["created_by_user_id"], c.number == 0 ? json(nullptr) : json("user-7"));
        EXPECT_EQ(e["generation_lineage"], json::array());
    }
}

TEST(CanvasHistoryWire, EntryListsOnlyItsOwnSnapshotsInListOrder) {
    const std::vector<repo::NamedDocumentSnapshot> all{named(5, "b"), named(4, "x"), named(5, "a")};
    const json five = local_history_summary(revision(5, std::nullopt), all, "P", "W");
    ASSERT_EQ(five["snapshots"].size(), 2u);
    EXPECT_EQ(five["snapshots"][0]["name"], "b");
    EXPECT_EQ(five["snapshots"][1]["name"], "a");
    EXPECT_EQ(five["snapshots"][0]["project_id"], "P");
    EXPECT_EQ(local_history_summary(revision(6, std::nullopt), all, "P", "W")["snapshots"], json::array());
}

json server_entry(std::uint64_t number, json snapshots = json::array()) {
    return {{"project_id", "P"}, {"workspace_id", "W"}, {"revision", number}, {"snapshots", std::move(snapshots)}};
}
json server_snapshot(std::uint64_t number, const std::string& id) {
    return {{"project_id", "P"}, {"workspace_id", "W"}, {"revision", number}, {"snapshot_id", id}};
}
json server_page(json items) {
    return {{"items", std::move(items)}, {"history_available_from_revision", 0}, {"next_before_revision", nullptr}};
}

TEST(CanvasHistoryWire, ServerPagesAboutAnotherProjectWorkspaceOrOrderAreRefused) {
    auto with = [](json page, const char* key, json value) {
        page[key] = std::move(value);
        return page;
    };
    const json good = server_page({server_entry(9), server_entry(7), server_entry(2)});
    json other_project = good;
    other_project["items"][1]["project_id"] = "p";  // differs in case only
    json other_workspace = good;
    other_workspace["items"][0]["workspace_id"] = "W2";
    json padded_project = good;
    padded_project["items"][0]["project_id"] = " P";
    const json dup = server_page({server_entry(9, {server_snapshot(9, "s"), server_snapshot(9, "s")})});
    const json same_id_apart = server_page({server_entry(9, {server_snapshot(9, "s")}),
                                            server_entry(8, {server_snapshot(8, "s")})});
    const json foreign_snapshot = server_page({server_entry(9, {with(server_snapshot(9, "s"), "workspace_id", "X")})});
    const std::pair<json, const char*> cases[] = {
        {good, ""},
        {same_id_apart, ""},
        {with(good, "next_before_revision", 6), ""},
        {with(good, "next_before_revision", -1), ""},
        {with(good, "next_before_revision", "6"), "Canvas history cursor is invalid"},
        {server_page({server_entry(9), server_entry(7), server_entry(7)}), "Canvas history must be strictly newest first"},
        {other_project, "Canvas history belongs to another Project"},
        {other_workspace, "Canvas history belongs to another Workspace"},
        {padded_project, "Canvas history Project ID must be a trimmed safe ID"},
        {foreign_snapshot, "Canvas history belongs to another Workspace"},
        {server_page({server_entry(9, {server_snapshot(8, "s")})}), "Snapshot revision differs from its Canvas revision"},
        {dup, "Snapshot ID is duplicated"},
        {server_page({with(server_entry(3), "revision", 3.0)}), "Canvas history revision must be a non-negative integer"},
        {json{{"items", json::array()}}, "Canvas history availability boundary is invalid"},
        {json{{"items", json::object()}}, "Canvas history items must be an array"},
    };
    for (const auto& [page, message] : cases) {
        auto checked = validate_remote_history_page(page, "P", "W");
        EXPECT_EQ(checked ? std::string() : checked.error(), message) << page.dump();
    }
}

TEST(CanvasHistoryWire, ServerDetailAndSnapshotMustAnswerTheRequest) {
    json detail = server_entry(5);
    detail["document"] = workspace_document("W", "T", {"p1"});
    detail["extra"] = "kept";
    auto ok = validate_remote_history_detail(detail, "P", "W", 5);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ((*ok)["extra"], "kept");
    EXPECT_EQ(validate_remote_history_detail(detail, "P", "W", 4).error(), "Canvas history returned another revision");
    detail.erase("document");
    EXPECT_EQ(validate_remote_history_detail(detail, "P", "W", 5).error(), "Canvas history detail has no document");

    EXPECT_TRUE(validate_remote_snapshot(server_snapshot(6, "s1"), "P", "W", "s1", 6));
    EXPECT_EQ(validate_remote_snapshot(server_snapshot(5, "s1"), "P", "W", "s1", 6).error(),
              "Created Snapshot differs from the request");
    EXPECT_EQ(validate_remote_snapshot(server_snapshot(6, "s2"), "P", "W", "s1", 6).error(),
              "Created Snapshot differs from the request");
    EXPECT_EQ(validate_remote_snapshot(server_snapshot(6, "s1"), "Q", "W", "s1", 6).error(),
              "Canvas history belongs to another Project");
}

TEST(CanvasHistoryDraft, CopyRemapsEveryPageAndKeepsOnlyDraftKeys) {
    json source = workspace_document("src", "T", {"a", "b", "c"});
    source["activePageId"] = "b";
    source["stray"] = true;
    auto draft = clone_history_document_as_private_draft(source, "new", {"n1", "n2", "n3"}, "  Title  ", "owner",
                                                         {"shot-9"});
    ASSERT_TRUE(draft) << draft.error();
    EXPECT_EQ((*draft)["activePageId"], "n2");
    EXPECT_EQ((*draft)["title"], "  Title  ");
    EXPECT_EQ((*draft)["participantUserIds"], json::array({"owner"}));
    EXPECT_EQ((*draft)["scope"], json({{"kind", "private"}}));
    EXPECT_EQ((*draft)["linkedShotIds"], json::array({"shot-9"}));
    EXPECT_FALSE(draft->contains("stray"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ((*draft)["pages"][i]["pageId"], "n" + std::to_string(i + 1));
        EXPECT_EQ((*draft)["pages"][i]["workspaceId"], "new");
        EXPECT_EQ((*draft)["pages"][i]["marker"], 0);  // the page's own keys stay
    }

    json duplicated = workspace_document("src", "T", {"a", "a"});
    json unmapped_active = workspace_document("src", "T", {"a"});
    unmapped_active["activePageId"] = "z";
    struct Case {
        json document;
        std::vector<std::string> ids;
        std::string title, owner, message;
    };
    const Case cases[] = {
        {source, {"n1", "n2"}, "T", "o", "Every historical Page identity must be remapped"},
        {source, {"n1", "n2", " n3"}, "T", "o", "new Page ID must be a trimmed safe ID"},
        {source, {"n1", "n2", "n3"}, "   ", "o", "Draft title must be non-blank"},
        {source, {"n1", "n2", "n3"}, "T", "o ", "Draft owner must be a trimmed safe ID"},
        {duplicated, {"n1", "n2"}, "T", "o", "Page ID is duplicated: a"},
        {unmapped_active, {"n1"}, "T", "o", "activePageId must name a Page in this Workspace"},
    };
    for (const auto& c : cases) {
        auto refused = clone_history_document_as_private_draft(c.document, "new", c.ids, c.title, c.owner, {});
        ASSERT_FALSE(refused) << c.message;
        EXPECT_EQ(refused.error(), c.message);
    }
}

}  // namespace
}  // namespace tavik::commands::project_workspace_history_document
