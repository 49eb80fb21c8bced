#include "tavik-production-contract/models/shot.hpp"

#include <gtest/gtest.h>

#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

// The message up to its position, which these cases need not spell out.
#define EXPECT_PREFIX(message, start)                        \
    do {                                                     \
        const std::string m = (message);                     \
        EXPECT_TRUE(m.starts_with(start)) << m;              \
    } while (false)

// The twelve required keys only.
const char* const kLeanShot =
    R"({"shot_id":"s1","code":"SH010","description":"","status":"wip","due_target":{},"priority":"p1",)"
    R"("linked_workspace_ids":[],"entity_revision":1,"field_revisions":{},"created_by_user_id":"u1",)"
    R"("created_at":"t0","updated_at":"t1"})";

TEST(ProductionShotCodec, ALeanShotReadsWithDefaultsAndIsWrittenWithAll23Keys) {
    const auto shot = json::from_text<ProductionShot>(kLeanShot);
    ASSERT_TRUE(shot) << shot.error().to_string();
    EXPECT_FALSE(shot->sequence);
    EXPECT_EQ(shot->assignment, ShotAssignment{});
    EXPECT_EQ(*json::to_text(*shot),
              R"({"shot_id":"s1","code":"SH010","sequence":null,"description":"","status":"wip",)"
              R"("due_target":{"due_date":null,"milestone_id":null,"milestone_name":null},"priority":"p1",)"
              R"("priority_reason":null,"trashed_at":null,"linked_workspace_ids":[],"linked_asset_ids":[],)"
              R"("creative_asset_links":[],"sort_key":"","thumbnail_asset_id":null,"representative_version_id":null,)"
              R"("start_date":null,"assignment":{"mode":"direct","assignees":[]},"entity_revision":1,)"
              R"("field_revisions":{},"import_provenance":[],"created_by_user_id":"u1","created_at":"t0",)"
              R"("updated_at":"t1"})");
    EXPECT_EQ(*json::from_text<ProductionShot>(*json::to_text(*shot)), *shot);
    const auto tree = json::to_value(*shot);
    EXPECT_EQ(*json::from_value<ProductionShot>(*tree), *shot);
}

TEST(ProductionShotCodec, OpaqueListsKeepTheirValues) {
    std::string text = kLeanShot;
    text.insert(text.size() - 1, R"(,"creative_asset_links":[1,"a",{"z":1,"a":[null]},null],"import_provenance":[2.5])");
    const auto shot = json::from_text<ProductionShot>(text);
    ASSERT_TRUE(shot) << shot.error().to_string();
    ASSERT_EQ(shot->creative_asset_links.size(), 4u);
    EXPECT_NE(json::to_text(*shot)->find(R"("creative_asset_links":[1,"a",{"a":[null],"z":1},null])"),
              std::string::npos);
}

TEST(ProductionShotCodec, RefusesWhatTheTableDoesNotAllow) {
    const auto with = [](std::string_view extra) { return testing::with_members(kLeanShot, extra); };
    std::string without_workspaces = kLeanShot;
    without_workspaces.erase(without_workspaces.find(R"("linked_workspace_ids":[],)"), 26);
    EXPECT_PREFIX(text_error<ProductionShot>(without_workspaces),
                  "missing field `linked_workspace_ids`");
    EXPECT_PREFIX(text_error<ProductionShot>(with(R"(,"trashed_by":"u2")")),
                  "unknown field `trashed_by`");
    EXPECT_PREFIX(text_error<ProductionShot>(with(R"(,"dueTarget":{})")),
                  "unknown field `dueTarget`");
    EXPECT_PREFIX(text_error<ProductionShot>(with(R"(,"code":"x")")),
                  "duplicate field `code`");
    EXPECT_PREFIX(text_error<ProductionShot>(with(R"(,"assignment":null)")),
                  "invalid type: null, expected struct ShotAssignment at ");
    EXPECT_PREFIX(text_error<ProductionShot>(with(R"(,"assignment":{"assignees":[]})")),
                  "missing field `mode` a");
    EXPECT_EQ(text_error<ShotAssignment>(R"({"mode":"Open_pool"})"),
              "unknown variant `Open_pool`, expected `direct` or `open_pool` at line 1 column 19");
    EXPECT_EQ(text_error<ShotAssignee>(R"({"user_id":"u","role":"Helper"})"),
              "unknown variant `Helper`, expected `primary` or `helper` at line 1 column 30");
    // A role by its position is no role.
    EXPECT_FALSE(json::from_value<ShotAssignee>(nlohmann::json{{"user_id", "u"}, {"role", 1}}));
    EXPECT_FALSE(json::from_text<ShotAssignee>(R"({"user_id":"u","role":1})"));
    EXPECT_EQ(*json::from_text<ShotAssignment>(R"(["open_pool"])"), (ShotAssignment{ShotAssignmentMode::open_pool, {}}));
    EXPECT_EQ(text_error<ShotAssignment>(R"([])"),
              "invalid length 0, expected struct ShotAssignment with 2 elements at line 1 column 2");
    EXPECT_EQ(text_error<ShotDueTarget>(R"(["d",null])"),
              "invalid length 2, expected struct ShotDueTarget with 3 elements at line 1 column 10");
}

TEST(ProductionShotCodec, PositionalFormHasExactly23Elements) {
    const auto shot = json::from_text<ProductionShot>(kLeanShot);
    ASSERT_TRUE(shot);
    auto tree = *json::to_value(*shot);
    nlohmann::json positional = nlohmann::json::array();
    for (const char* key : {"shot_id", "code", "sequence", "description", "status", "due_target", "priority",
                            "priority_reason", "trashed_at", "linked_workspace_ids", "linked_asset_ids",
                            "creative_asset_links", "sort_key", "thumbnail_asset_id", "representative_version_id",
                            "start_date", "assignment", "entity_revision", "field_revisions", "import_provenance",
                            "created_by_user_id", "created_at", "updated_at"}) {
        positional.push_back(tree.at(key));
    }
    EXPECT_EQ(*json::from_text<ProductionShot>(positional.dump()), *shot);
    auto shorter = positional;
    shorter.erase(shorter.size() - 1);
    EXPECT_PREFIX(text_error<ProductionShot>(shorter.dump()),
                  "invalid length 22, expected struct ProductionShot with 23 elements");
    auto longer = positional;
    longer.push_back("t2");
    EXPECT_FALSE(json::from_text<ProductionShot>(longer.dump()));
}

}  // namespace
}  // namespace tavik::production_contract
