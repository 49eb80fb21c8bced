#include "commands/project_production_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include "utils/json/value.hpp"

namespace tavik::commands::project_production_ops {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kAt = "2026-03-01T12:00:00Z";

Json fixture_board() {
    return Json::parse(R"({
      "schema": "production-tracking", "version": 1,
      "shots": [{"shot_id": "s1", "code": "A", "status": "todo", "entity_revision": 3,
                 "field_revisions": {"code": 2, "status": 3}, "updated_at": "2026-01-01T00:00:00Z",
                 "trashed_at": null}],
      "tasks": [{"task_id": "t1", "shot_id": "s1", "name": "Comp", "entity_revision": 1,
                 "field_revisions": {"name": 1}, "updated_at": "2026-01-01T00:00:00Z"}],
      "versions": [{"version_id": "v1", "review_status": "pending", "review_status_revision": 1,
                    "reviewed_at": null, "reviewed_by_user_id": null}],
      "notes": [{"note_id": "n1", "body": "hi", "body_revision": 1, "status": "open", "status_revision": 1}],
      "playlists": [{"playlist_id": "p1", "name": "Dailies", "entity_revision": 1, "field_revisions": {},
                     "updated_at": "2026-01-01T00:00:00Z",
                     "items": [{"item_id": "i1", "version_id": "v1", "order_key": "a"},
                               {"item_id": "i2", "version_id": "v2", "order_key": "b"}]}],
      "delivery_packages": [], "imports": [],
      "vocabulary": {"statuses": [], "priorities": [], "milestones": []},
      "vocabulary_revision": 4
    })");
}

bool applied(Json& board, const Json& operation) { return apply_one(board, operation, "u1", kAt); }

TEST(ProductionOpsApplyTest, CreatesStartFromDefaultsAndNumberTheirFields) {
    Json board = fixture_board();
    ASSERT_TRUE(applied(board, {{"kind", "shot.create"},
                                {"operation_id", "o1"},
                                {"shot", {{"shot_id", "s2"}, {"code", "B"}, {"created_at", "2020-01-01T00:00:00Z"}}}}));
    const Json& shot = board["shots"][1];
    EXPECT_EQ(shot["created_at"], "2020-01-01T00:00:00Z");
    EXPECT_EQ(shot["updated_at"], kAt);
    EXPECT_EQ(shot["created_by_user_id"], "u1");
    EXPECT_EQ(shot["entity_revision"], 1);
    const Json expected_revisions = {{"assignment", 1},      {"code", 1},       {"creative_asset_links", 1},
                                     {"linked_asset_ids", 1}, {"sort_key", 1},   {"thumbnail_asset_id", 1},
                                     {"trashed_at", 1}};
    EXPECT_EQ(shot["field_revisions"], expected_revisions);

    ASSERT_TRUE(applied(board, {{"kind", "task.create"},
                                {"operation_id", "o2"},
                                {"task", {{"task_id", "t2"}, {"shot_id", "s1"}, {"name", "Roto"}}}}));
    EXPECT_EQ(board["tasks"][1]["field_revisions"], (Json{{"description", 1}, {"name", 1}}));

    Json bare = Json::object();
    ASSERT_TRUE(applied(bare, {{"kind", "shot.create"}, {"operation_id", "o3"}, {"shot", {{"shot_id", "s9"}}}}));
    EXPECT_EQ(bare["shots"].size(), 1u);

    EXPECT_FALSE(applied(board, {{"kind", "note.create"}, {"operation_id", "o4"}}));
    ASSERT_TRUE(applied(board, {{"kind", "note.create"}, {"operation_id", "o4"}, {"note", {{"note_id", "n2"}}}}));
    EXPECT_EQ(board["notes"][1]["author_user_id"], "u1");
    EXPECT_EQ(board["notes"][1]["status"], "open");
    ASSERT_TRUE(applied(board, {{"kind", "version.create"}, {"operation_id", "o5"}, {"version", {{"version_id", "v2"}}}}));
    EXPECT_EQ(board["versions"][1]["review_status"], "pending");
    EXPECT_FALSE(board["versions"][1].contains("field_revisions"));
}

TEST(ProductionOpsApplyTest, UpdatesReplaceMembersAndMoveOnlyTheUpdateTime) {
    Json board = fixture_board();
    ASSERT_TRUE(applied(board, {{"kind", "shot.update"},
                                {"operation_id", "o1"},
                                {"shot_id", "s1"},
                                {"patch", {{"code", "Z"}}},
                                {"expected_field_revisions", {{"code", 2}}}}));
    EXPECT_EQ(board["shots"][0]["code"], "Z");
    EXPECT_EQ(board["shots"][0]["updated_at"], kAt);
    EXPECT_EQ(board["shots"][0]["entity_revision"], 3);
    EXPECT_EQ(board["shots"][0]["field_revisions"]["code"], 2);

    Json no_time = fixture_board();
    no_time["notes"] = Json::array();
    no_time["shots"][0].erase("updated_at");
    ASSERT_TRUE(applied(no_time, {{"kind", "shot.update"}, {"operation_id", "o"}, {"shot_id", "s1"}, {"patch", Json::object()}}));
    EXPECT_FALSE(no_time["shots"][0].contains("updated_at"));

    for (const Json& refused : {Json{{"kind", "shot.update"}, {"shot_id", "nope"}, {"patch", Json::object()}},
                                Json{{"kind", "shot.update"}, {"shot_id", "s1"}, {"patch", Json::array()}},
                                Json{{"kind", "task.update"}, {"patch", Json::object()}},
                                Json{{"kind", "version.update"}, {"version_id", "v1"}, {"title", "x"}},
                                Json{{"kind", "version.delete"}, {"version_id", "v1"}},
                                Json{{"kind", 7}},
                                Json{{"operation_id", "o"}},
                                Json("shot.update")}) {
        Json copy = fixture_board();
        EXPECT_FALSE(applied(copy, refused)) << refused.dump();
        if (refused.contains("kind") && refused["kind"].is_string() && refused["kind"] != "shot.update" &&
            refused["kind"] != "task.update") {
            EXPECT_EQ(copy, fixture_board()) << refused.dump();
        }
    }
}

TEST(ProductionOpsApplyTest, PurgeAndDeleteRemoveEveryMatchingEntry) {
    Json board = fixture_board();
    board["shots"].push_back(board["shots"][0]);
    ASSERT_TRUE(applied(board, {{"kind", "shot.purge"}, {"operation_id", "o"}, {"shot_id", "s1"}}));
    EXPECT_TRUE(board["shots"].empty());
    EXPECT_EQ(board["tasks"].size(), 1u);
    EXPECT_FALSE(applied(board, {{"kind", "shot.purge"}, {"operation_id", "o"}, {"shot_id", "s1"}}));
    EXPECT_FALSE(applied(board, {{"kind", "note.delete"}, {"operation_id", "o"}}));
    EXPECT_TRUE(applied(board, {{"kind", "note.delete"}, {"operation_id", "o"}, {"note_id", "n1"}}));
}

TEST(ProductionOpsApplyTest, NoteAndVersionChanges) {
    Json board = fixture_board();
    EXPECT_FALSE(applied(board, {{"kind", "note.update"}, {"note_id", "n1"}, {"mention_user_ids", {"u2"}}}));
    ASSERT_TRUE(applied(board, {{"kind", "note.update"}, {"note_id", "n1"}, {"body", "new"}, {"mention_user_ids", {"u2"}}}));
    EXPECT_EQ(board["notes"][0]["body"], "new");
    EXPECT_EQ(board["notes"][0]["mention_user_ids"], Json({"u2"}));
    EXPECT_EQ(board["notes"][0]["body_revision"], 1);

    ASSERT_TRUE(applied(board, {{"kind", "note.resolve"}, {"note_id", "n1"}}));
    ASSERT_TRUE(apply_one(board, {{"kind", "note.resolve"}, {"note_id", "n1"}}, "u2", "2026-03-02T00:00:00Z"));
    EXPECT_EQ(board["notes"][0]["status"], "resolved");
    EXPECT_EQ(board["notes"][0]["resolved_by_user_id"], "u2");
    EXPECT_EQ(board["notes"][0]["resolved_at"], "2026-03-02T00:00:00Z");

    EXPECT_FALSE(applied(board, {{"kind", "version.review"}, {"version_id", "v1"}}));
    ASSERT_TRUE(applied(board, {{"kind", "version.review"}, {"version_id", "v1"}, {"review_status", "approved"}}));
    EXPECT_EQ(board["versions"][0]["review_status"], "approved");
    EXPECT_EQ(board["versions"][0]["reviewed_at"], kAt);
    EXPECT_EQ(board["versions"][0]["review_status_revision"], 1);
}

TEST(ProductionOpsApplyTest, ReactionsKeepEachUserOnceAndDropEmptyEntries) {
    Json board = fixture_board();
    const auto react = [&](std::string_view user, bool active) {
        return apply_one(board, {{"kind", "note.reaction.set"}, {"note_id", "n1"}, {"emoji", "👍"}, {"active", active}},
                         user, kAt);
    };
    ASSERT_TRUE(react("u1", false));
    EXPECT_EQ(board["notes"][0]["reactions"], Json::array());
    ASSERT_TRUE(react("u1", true));
    ASSERT_TRUE(react("u2", true));
    ASSERT_TRUE(react("u1", true));
    EXPECT_EQ(board["notes"][0]["reactions"], Json::parse(R"([{"emoji":"👍","user_ids":["u2","u1"]}])"));
    ASSERT_TRUE(react("u1", false));
    ASSERT_TRUE(react("u2", false));
    EXPECT_EQ(board["notes"][0]["reactions"], Json::array());

    EXPECT_FALSE(applied(board, {{"kind", "note.reaction.set"}, {"note_id", "n1"}, {"emoji", 1}, {"active", true}}));
    EXPECT_FALSE(applied(board, {{"kind", "note.reaction.set"}, {"note_id", "n1"}, {"emoji", "x"}, {"active", 1}}));
    board["notes"][0]["reactions"] = "odd";
    EXPECT_FALSE(applied(board, {{"kind", "note.reaction.set"}, {"note_id", "n1"}, {"emoji", "x"}, {"active", true}}));
}

TEST(ProductionOpsApplyTest, VocabularyAndDeliveryPackages) {
    Json board = fixture_board();
    const Json options = Json::parse(R"([{"id":"wip","name":null,"color":"blue"}])");
    ASSERT_TRUE(applied(board, {{"kind", "vocabulary.update"}, {"list", "statuses"}, {"options", options}}));
    EXPECT_EQ(board["vocabulary"]["statuses"], options);
    EXPECT_EQ(board["vocabulary_revision"], 4);
    Json null_vocabulary = fixture_board();
    null_vocabulary["vocabulary"] = nullptr;
    EXPECT_FALSE(applied(null_vocabulary, {{"kind", "vocabulary.update"}, {"list", "statuses"}, {"options", options}}));

    const Json package = {{"delivery_package_id", "d1"},
                          {"playlist_id", "p1"},
                          {"name", "Client"},
                          {"expected_playlist_revision", 1},
                          {"expected_ordered_item_ids", {"i2", "missing", "i1"}}};
    ASSERT_TRUE(applied(board, {{"kind", "delivery_package.create"}, {"delivery_package", package}}));
    const Json& made = board["delivery_packages"][0];
    EXPECT_EQ(made["playlist_revision"], 1);
    EXPECT_EQ(made["state"], "prepared");
    ASSERT_EQ(made["items"].size(), 2u);
    EXPECT_EQ(made["items"][0]["item_id"], "i2");
    EXPECT_EQ(made["items"][1]["item_id"], "i1");
    EXPECT_FALSE(made.contains("expected_ordered_item_ids"));

    Json nameless = package;
    nameless.erase("name");
    EXPECT_FALSE(applied(board, {{"kind", "delivery_package.create"}, {"delivery_package", nameless}}));
    Json elsewhere = package;
    elsewhere["playlist_id"] = "p9";
    EXPECT_FALSE(applied(board, {{"kind", "delivery_package.create"}, {"delivery_package", elsewhere}}));
}

TEST(ProductionOpsApplyTest, OperationsReadsBothBodyForms) {
    const Json one = {{"kind", "version.review"}};
    EXPECT_EQ(operations({{"commit_id", "c"}, {"operation", one}}), std::vector<Json>{one});
    EXPECT_EQ(operations({{"operations", {one, one}}}).size(), 2u);
    EXPECT_TRUE(operations({{"commit_id", "c"}}).empty());
    EXPECT_TRUE(operations(Json::array()).empty());
}

TEST(ProductionOpsApplyTest, ApplyKeptPutsTheBoardBackWhenTheChangeIsNotKept) {
    const Json package = {{"delivery_package_id", "d1"}, {"playlist_id", "p1"}, {"name", "Client"},
                          {"expected_playlist_revision", 1}, {"expected_ordered_item_ids", {"i1"}}};
    const std::vector<Json> kinds = {
        {{"kind", "shot.create"}, {"shot", {{"shot_id", "s2"}}}},
        {{"kind", "task.create"}, {"task", {{"task_id", "t2"}, {"shot_id", "s1"}}}},
        {{"kind", "version.create"}, {"version", {{"version_id", "v2"}}}},
        {{"kind", "note.create"}, {"note", {{"note_id", "n2"}}}},
        {{"kind", "playlist.create"}, {"playlist", {{"playlist_id", "p2"}, {"items", Json::array()}}}},
        {{"kind", "delivery_package.create"}, {"delivery_package", package}},
        {{"kind", "shot.update"}, {"shot_id", "s1"}, {"patch", {{"code", "Z"}}}},
        {{"kind", "task.update"}, {"task_id", "t1"}, {"patch", {{"name", "Z"}}}},
        {{"kind", "playlist.update"}, {"playlist_id", "p1"}, {"patch", {{"name", "Z"}}}},
        {{"kind", "note.update"}, {"note_id", "n1"}, {"body", "Z"}},
        {{"kind", "note.resolve"}, {"note_id", "n1"}},
        {{"kind", "note.reaction.set"}, {"note_id", "n1"}, {"emoji", "x"}, {"active", true}},
        {{"kind", "version.review"}, {"version_id", "v1"}, {"review_status", "approved"}},
        {{"kind", "shot.purge"}, {"shot_id", "s1"}},
        {{"kind", "note.delete"}, {"note_id", "n1"}},
        {{"kind", "vocabulary.update"}, {"list", "statuses"}, {"options", Json::array()}},
    };
    for (const Json& operation : kinds) {
        SCOPED_TRACE(operation.dump());
        Json refused = fixture_board();
        EXPECT_FALSE(apply_kept(refused, operation, "u1", kAt, [](const Json&) { return false; }));
        EXPECT_EQ(refused, fixture_board());

        Json kept = fixture_board();
        Json copy = fixture_board();
        ASSERT_TRUE(apply_kept(kept, operation, "u1", kAt, [](const Json&) { return true; }));
        ASSERT_TRUE(applied(copy, operation));
        EXPECT_EQ(kept, copy);
    }
    // A failed lookup leaves no empty collection behind.
    Json bare = {{"schema", "production-tracking"}};
    EXPECT_FALSE(apply_kept(bare, {{"kind", "shot.update"}, {"shot_id", "s1"}, {"patch", Json::object()}}, "u1", kAt, {}));
    EXPECT_EQ(bare, (Json{{"schema", "production-tracking"}}));
}

}  // namespace
}  // namespace tavik::commands::project_production_ops
