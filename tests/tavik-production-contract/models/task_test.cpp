#include "tavik-production-contract/models/task.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

const char* const kTask =
    R"({"task_id":"t1","shot_id":"s1","name":"Comp","step":"comp","status":"on_hold","entity_revision":0,)"
    R"("field_revisions":{},"created_by_user_id":"u1","created_at":"t0","updated_at":"t1"})";

TEST(ProductionTaskCodec, OptionalKeysReadAsAbsentAndAreWrittenBack) {
    const auto task = json::from_text<ProductionTask>(kTask);
    ASSERT_TRUE(task) << task.error().to_string();
    EXPECT_EQ(task->status, TaskStatus::on_hold);
    EXPECT_EQ(task->description, "");
    EXPECT_FALSE(task->assignee_user_id);
    const std::string written =
        R"({"task_id":"t1","shot_id":"s1","name":"Comp","description":"","step":"comp","status":"on_hold",)"
        R"("assignee_user_id":null,"due_date":null,"entity_revision":0,"field_revisions":{},)"
        R"("created_by_user_id":"u1","created_at":"t0","updated_at":"t1"})";
    EXPECT_EQ(*json::to_text(*task), written);
    EXPECT_EQ(*json::from_text<ProductionTask>(written), *task);
    const auto tree = json::to_value(*task);
    EXPECT_EQ(*tree, nlohmann::json::parse(written));
    EXPECT_EQ(*json::from_value<ProductionTask>(*tree), *task);
    EXPECT_EQ(*json::from_text<ProductionTask>(
                  R"(["t1","s1","Comp","","comp","on_hold",null,null,0,{},"u1","t0","t1"])"),
              *task);
}

TEST(ProductionTaskCodec, RefusesWhatTheTableDoesNotAllow) {
    const auto with = [](std::string_view extra) { return testing::with_members(kTask, extra); };
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {with(R"(,"taskId":"t1")"),
         "unknown field `taskId`, expected one of `task_id`, `shot_id`, `name`, `description`, `step`, `status`, "
         "`assignee_user_id`, `due_date`, `entity_revision`, `field_revisions`, `created_by_user_id`, "
         "`created_at`, `updated_at` at line 1 column 189"},
        {with(R"(,"description":null)"), "invalid type: null, expected a string at line 1 column 199"},
        {with(R"(,"step":"x")"), "duplicate field `step` at line 1 column 187"},
        {R"({"task_id":"t1","shot_id":"s1","name":"n","step":"s","status":"On_hold","entity_revision":0})",
         "unknown variant `On_hold`, expected one of `not_started`, `ready`, `in_progress`, `pending_review`, "
         "`changes_requested`, `on_hold`, `complete` at line 1 column 71"},
        {R"(["t1","s1","Comp","","comp","on_hold",null,null,0,{},"u1","t0"])",
         "invalid length 12, expected struct ProductionTask with 13 elements at line 1 column 63"},
        {R"({"task_id":"t1","shot_id":"s1","name":"n","step":"s","status":"ready","entity_revision":0,)"
         R"("created_by_user_id":"u","created_at":"t","updated_at":"t"})",
         "missing field `field_revisions` at line 1 column 149"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_error<ProductionTask>(c.text), c.error) << c.text;
    EXPECT_FALSE(json::from_text<ProductionTask>(
        R"(["t1","s1","Comp","","comp","on_hold",null,null,0,{},"u1","t0","t1","t2"])"));
}

}  // namespace
}  // namespace tavik::production_contract
