#include <gtest/gtest.h>

#include <string>

#include "commands/project_production_ops.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project_production_ops {
namespace {

using Json = nlohmann::json;

json::UtcDateTime instant(std::string_view text) {
    std::string why;
    return *json::detail::parse_rfc3339(text, why);
}

// A server board at revision 9: the shot was edited on 2026-02-01 (in
// another offset), the version reviewed then, the note already resolved.
production_contract::ProductionDocumentSnapshot server_snapshot() {
    const Json state = Json::parse(R"({
      "schema": "production-tracking", "version": 1,
      "shots": [{"shot_id": "s1", "code": "A", "sequence": null, "description": "", "status": "todo",
                 "due_target": {"due_date": null, "milestone_id": null, "milestone_name": null},
                 "priority": "normal", "priority_reason": null, "trashed_at": null,
                 "linked_workspace_ids": [], "thumbnail_asset_id": null, "representative_version_id": null,
                 "start_date": null, "entity_revision": 7, "field_revisions": {"code": 5, "status": 6},
                 "created_by_user_id": "u1", "created_at": "2026-01-01T00:00:00Z",
                 "updated_at": "2026-02-01T10:00:00+02:00"},
                {"shot_id": "s2", "code": "B", "sequence": null, "description": "", "status": "todo",
                 "due_target": {"due_date": null, "milestone_id": null, "milestone_name": null},
                 "priority": "normal", "priority_reason": null, "trashed_at": "2026-02-01T00:00:00Z",
                 "linked_workspace_ids": [], "thumbnail_asset_id": null, "representative_version_id": null,
                 "start_date": null, "entity_revision": 4, "field_revisions": {"trashed_at": 3},
                 "created_by_user_id": "u1", "created_at": "2026-01-01T00:00:00Z",
                 "updated_at": "2026-02-01T00:00:00Z"}],
      "versions": [{"version_id": "v1", "shot_id": "s1", "task_id": null, "published_file_id": "f1",
                    "code": "v001", "title": null, "metadata_revision": 1, "review_status": "approved",
                    "review_status_revision": 2, "reviewed_by_user_id": "u2",
                    "reviewed_at": "2026-02-01T08:00:00Z", "created_by_user_id": "u1",
                    "created_at": "2026-01-01T00:00:00Z"}],
      "notes": [{"note_id": "n1", "version_id": null, "shot_id": "s1", "task_id": null, "body": "x",
                 "body_revision": 4, "status": "resolved", "status_revision": 3, "author_user_id": "u1",
                 "created_at": "2026-01-01T00:00:00Z", "resolved_by_user_id": "u2",
                 "resolved_at": "2026-02-01T00:00:00Z"},
                {"note_id": "n2", "version_id": null, "shot_id": "s1", "task_id": null, "body": "y",
                 "body_revision": 2, "status": "open", "status_revision": 5, "author_user_id": "u1",
                 "created_at": "2026-01-01T00:00:00Z", "resolved_by_user_id": null, "resolved_at": null}],
      "vocabulary_revision": 3
    })");
    production_contract::ProductionDocumentSnapshot snapshot;
    snapshot.document_id = "d1";
    snapshot.project_id = "p1";
    snapshot.revision = 9;
    auto read = json::from_value<production_contract::ProductionState>(state);
    EXPECT_TRUE(read) << read.error().to_string();
    if (read) snapshot.state = std::move(*read);
    return snapshot;
}

Json update(std::string shot, Json patch, Json expected) {
    return {{"kind", "shot.update"},
            {"operation_id", "op-" + shot},
            {"shot_id", std::move(shot)},
            {"patch", std::move(patch)},
            {"expected_field_revisions", std::move(expected)}};
}

Json body_of(std::vector<Json> operations) {
    return {{"commit_id", "c1"}, {"expected_revision", 2}, {"operations", Json(std::move(operations))}};
}

TEST(ProductionRebaseTest, ShotUpdateFieldsFollowWhoChangedLast) {
    const auto snapshot = server_snapshot();
    const Json op = update("s1", {{"code", "Z"}, {"status", "wip"}, {"sequence", "sq"}}, {{"code", 5}, {"status", 2}, {"sequence", 1}});
    // Kept before the teammate's edit of 08:00Z: the device gives way on the
    // fields whose revisions moved (sequence falls back to the shot's
    // revision) and keeps the rest.
    RebaseOutcome before = rebase(body_of({op}), snapshot, instant("2026-02-01T07:00:00Z"));
    ASSERT_TRUE(before.rebased_body);
    EXPECT_FALSE(before.refused_body);
    EXPECT_TRUE(before.dropped_messages.empty());
    const Json& kept = (*before.rebased_body)["operations"][0];
    EXPECT_EQ(kept["patch"], (Json{{"code", "Z"}}));
    EXPECT_EQ(kept["expected_field_revisions"], (Json{{"code", 5}}));
    EXPECT_NE(kept["operation_id"], "op-s1");
    EXPECT_EQ((*before.rebased_body)["expected_revision"], 9);
    // The commit keeps its id, so the server can tell it when it comes again.
    EXPECT_EQ((*before.rebased_body)["commit_id"], "c1");

    // Kept after it (08:00Z is the same instant as 10:00+02:00): the
    // device's values win with the current revisions.
    RebaseOutcome after = rebase(body_of({op}), snapshot, instant("2026-02-01T09:00:00Z"));
    ASSERT_TRUE(after.rebased_body);
    const Json& winner = (*after.rebased_body)["operations"][0];
    EXPECT_EQ(winner["patch"].size(), 3u);
    EXPECT_EQ(winner["expected_field_revisions"], (Json{{"code", 5}, {"sequence", 7}, {"status", 6}}));

    // Every field conflicting: dropped with no message.
    RebaseOutcome silent = rebase(body_of({update("s1", {{"status", "wip"}}, {{"status", 2}})}), snapshot,
                                  instant("2026-02-01T07:00:00Z"));
    EXPECT_FALSE(silent.rebased_body);
    EXPECT_FALSE(silent.refused_body);
    EXPECT_TRUE(silent.dropped_messages.empty());

    Json bare = update("s1", {{"code", "Z"}}, nullptr);
    bare.erase("expected_field_revisions");
    RebaseOutcome added = rebase(body_of({bare}), snapshot, instant("2026-02-01T07:00:00Z"));
    ASSERT_TRUE(added.rebased_body);
    EXPECT_EQ((*added.rebased_body)["operations"][0]["expected_field_revisions"], Json::object());
}

TEST(ProductionRebaseTest, GoneAndAlwaysDroppedKindsExplainThemselves) {
    const auto snapshot = server_snapshot();
    const Json body = body_of({update("s9", {{"code", "Z"}}, {{"code", 1}}),
                               update("s9", {{"status", "wip"}}, {{"status", 1}}),
                               {{"kind", "vocabulary.update"}, {"list", "statuses"}, {"options", Json::array()}},
                               {{"kind", "vocabulary.update"}, {"list", 4}},
                               {{"kind", "delivery_package.create"}, {"delivery_package", Json::object()}},
                               {{"kind", "version.update"}, {"version_id", "v1"}, {"expected_metadata_revision", 1}}});
    RebaseOutcome outcome = rebase(body, snapshot, instant("2026-02-01T07:00:00Z"));
    EXPECT_EQ(outcome.dropped_messages,
              (std::vector<std::string>{"shot.update: what it changed is gone from the board",
                                        "shot.update: what it changed is gone from the board",
                                        "vocabulary.update: a teammate changed the statuses list first",
                                        "vocabulary.update: a teammate changed the vocabulary list first",
                                        "delivery_package.create: the playlist changed before the package went up"}));
    ASSERT_TRUE(outcome.refused_body);
    EXPECT_EQ((*outcome.refused_body)["commit_id"], "c1");
    ASSERT_EQ((*outcome.refused_body)["operations"].size(), 5u);
    EXPECT_EQ((*outcome.refused_body)["operations"][0], body["operations"][0]);
    ASSERT_TRUE(outcome.rebased_body);
    ASSERT_EQ((*outcome.rebased_body)["operations"].size(), 1u);
    EXPECT_EQ((*outcome.rebased_body)["operations"][0]["expected_metadata_revision"], 1);
}

TEST(ProductionRebaseTest, PurgeNotesAndReviews) {
    const auto snapshot = server_snapshot();
    const auto saved = instant("2026-02-01T07:00:00Z");
    const auto one = [&](Json operation, json::UtcDateTime at) { return rebase(body_of({std::move(operation)}), snapshot, at); };

    RebaseOutcome purge = one({{"kind", "shot.purge"}, {"shot_id", "s2"}, {"expected_trashed_at_revision", 1}}, saved);
    ASSERT_TRUE(purge.rebased_body);
    EXPECT_EQ((*purge.rebased_body)["operations"][0]["expected_trashed_at_revision"], 3);
    RebaseOutcome restored = one({{"kind", "shot.purge"}, {"shot_id", "s1"}}, instant("2026-02-02T00:00:00Z"));
    EXPECT_EQ(restored.dropped_messages,
              std::vector<std::string>{"shot.purge: a teammate restored the card; it stays on the board"});
    RebaseOutcome restored_later = one({{"kind", "shot.purge"}, {"shot_id", "s1"}}, saved);
    EXPECT_FALSE(restored_later.rebased_body);
    EXPECT_TRUE(restored_later.dropped_messages.empty());

    EXPECT_FALSE(one({{"kind", "note.resolve"}, {"note_id", "n1"}, {"expected_status_revision", 1}}, saved).rebased_body);
    RebaseOutcome note = one({{"kind", "note.delete"}, {"note_id", "n2"}, {"expected_body_revision", 1},
                              {"expected_status_revision", 1}}, saved);
    ASSERT_TRUE(note.rebased_body);
    EXPECT_EQ((*note.rebased_body)["operations"][0]["expected_body_revision"], 2);
    EXPECT_EQ((*note.rebased_body)["operations"][0]["expected_status_revision"], 5);

    const Json review = {{"kind", "version.review"}, {"operation_id", "r"}, {"version_id", "v1"},
                         {"review_status", "changes_requested"}, {"expected_review_status_revision", 1}};
    RebaseOutcome late = rebase({{"commit_id", "c1"}, {"expected_revision", 2}, {"operation", review}}, snapshot,
                                instant("2026-02-01T09:00:00Z"));
    ASSERT_TRUE(late.rebased_body);
    EXPECT_FALSE(late.rebased_body->contains("operations"));
    EXPECT_EQ((*late.rebased_body)["operation"]["expected_review_status_revision"], 2);
    EXPECT_NE((*late.rebased_body)["operation"]["operation_id"], "r");
    EXPECT_FALSE(one(review, saved).rebased_body);
}

TEST(ProductionFollowTest, RefreshesOnlyWhatTheCommittedEditTouched) {
    const Json board = json::to_value(server_snapshot().state).value();
    Json later = body_of({update("s1", {{"code", "Y"}, {"status", "x"}}, {{"code", 1}, {"status", 1}}),
                          {{"kind", "note.delete"}, {"note_id", "n2"}, {"expected_body_revision", 1},
                           {"expected_status_revision", 1}},
                          {{"kind", "vocabulary.update"}, {"list", "statuses"}, {"expected_vocabulary_revision", 1}},
                          {{"kind", "version.update"}, {"version_id", "v1"}, {"expected_metadata_revision", 1}}});
    follow(later, body_of({update("s1", {{"code", "X"}}, {{"code", 1}}),
                           {{"kind", "note.update"}, {"note_id", "n2"}, {"body", "b"}}}),
           board);
    EXPECT_EQ(later["operations"][0]["expected_field_revisions"], (Json{{"code", 5}, {"status", 1}}));
    EXPECT_EQ(later["operations"][1]["expected_body_revision"], 2);
    EXPECT_EQ(later["operations"][1]["expected_status_revision"], 1);
    EXPECT_EQ(later["operations"][2]["expected_vocabulary_revision"], 1);
    EXPECT_EQ(later["operations"][3]["expected_metadata_revision"], 1);

    follow(later, body_of({{{"kind", "shot.create"}, {"shot", {{"shot_id", "s1"}}}},
                           {{"kind", "vocabulary.update"}, {"list", "statuses"}}}),
           board);
    EXPECT_EQ(later["operations"][0]["expected_field_revisions"], (Json{{"code", 5}, {"status", 6}}));
    EXPECT_EQ(later["operations"][2]["expected_vocabulary_revision"], 3);
}

}  // namespace
}  // namespace tavik::commands::project_production_ops
