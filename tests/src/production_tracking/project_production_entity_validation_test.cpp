#include "production_tracking/project_production_entity_validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {
namespace {

using Json = nlohmann::json;

template <class T>
std::string entity_request_error(const Json& value) {
    auto read = json::from_value<T>(value);
    return read ? std::string() : read.error().to_string();
}

Json entity_request(Json body) {
    body["expectedProjectId"] = "proj-1";
    body["commitId"] = "c1";
    body["operationId"] = "op1";
    body["expectedRevision"] = 0;
    return body;
}

TEST(TaskAndVersionRequests, ReadFormOnly) {
    const Json task = Json::parse(R"({"taskId":"t1","shotId":"s1","name":"Comp","step":"comp","status":"ready"})");
    const auto create = json::from_value<CreateTaskRequest>(entity_request({{"task", task}}));
    ASSERT_TRUE(create) << create.error().to_string();
    EXPECT_FALSE(create->task.assignee_user_id || create->task.due_date);
    Json nulls = task;
    nulls["assigneeUserId"] = nullptr;
    nulls["dueDate"] = "";
    const auto with_nulls = json::from_value<TaskInput>(nulls);
    EXPECT_FALSE(with_nulls->assignee_user_id);
    EXPECT_EQ(with_nulls->due_date, "");

    struct Case {
        Json value;
        std::string error;
    };
    Json described = task;
    described["description"] = "d";
    Json bad_status = task;
    bad_status["status"] = "Ready";
    const std::vector<Case> tasks = {
        {described, "unknown field `description`, expected one of `taskId`, `shotId`, `name`, `step`, `status`, "
                    "`assigneeUserId`, `dueDate`"},
        {bad_status, "unknown variant `Ready`"},
        {Json("t"), "invalid type: string \"t\", expected struct TaskInput"},
    };
    for (const Case& c : tasks) {
        EXPECT_EQ(entity_request_error<TaskInput>(c.value).substr(0, c.error.size()), c.error) << c.value;
    }

    for (const Json& patch : {Json(nullptr), Json::array()}) {
        EXPECT_TRUE(json::from_value<UpdateTaskRequest>(
            entity_request({{"taskId", "t1"}, {"patch", patch}, {"expectedFieldRevisions", Json::object()}})));
    }
    EXPECT_EQ(entity_request_error<UpdateTaskRequest>(entity_request({{"taskId", "t1"}, {"expectedFieldRevisions", Json::object()}})),
              "missing field `patch`");
    EXPECT_EQ(entity_request_error<UpdateTaskRequest>(
                  entity_request({{"taskId", "t1"}, {"patch", Json::object()}, {"expectedFieldRevisions", nullptr}})),
              "invalid type: null, expected a map");
    for (const Json& revision : {Json(-1), Json(1.5), Json("3")}) {
        Json bad = entity_request({{"task", task}});
        bad["expectedRevision"] = revision;
        EXPECT_FALSE(json::from_value<CreateTaskRequest>(bad)) << revision;
    }

    const auto change = json::from_value<ChangeVersionRequest>(entity_request({{"versionId", "v1"}}));
    ASSERT_TRUE(change) << change.error().to_string();
    EXPECT_FALSE(change->title || change->expected_metadata_revision);
    EXPECT_EQ(json::from_value<ReviewVersionRequest>(entity_request(
                  {{"versionId", "v1"}, {"reviewStatus", "pending"}, {"expectedReviewStatusRevision", 1}}))
                  ->review_status,
              "pending");
    const auto positional = json::from_value<CreateVersionRequest>(
        entity_request({{"version", Json::parse(R"(["v1","s1",null,"pf1","v001"])")}}));
    const auto keyed = json::from_value<CreateVersionRequest>(entity_request(
        {{"version", Json::parse(R"({"versionId":"v1","shotId":"s1","publishedFileId":"pf1","code":"v001"})")}}));
    ASSERT_TRUE(positional && keyed);
    EXPECT_EQ(positional->version.version_id, "v1");
    EXPECT_EQ(*json::to_value(positional->version), *json::to_value(keyed->version));
    EXPECT_EQ(entity_request_error<CreateVersionRequest>(entity_request({{"version", "v1"}})),
              "invalid type: string \"v1\", expected struct VersionInput");
}

TEST(NoteRequests, ReadFormOnly) {
    const Json note = Json::parse(R"({"noteId":"n1","versionId":null,"shotId":"s1","body":""})");
    const auto create = json::from_value<CreateNoteRequest>(entity_request({{"note", note}}));
    ASSERT_TRUE(create) << create.error().to_string();
    EXPECT_FALSE(create->note.version_id || create->note.task_id || create->note.attachment_published_file_ids);
    Json empty_list = note;
    empty_list["attachmentPublishedFileIds"] = Json::array();
    empty_list["mentionUserIds"] = nullptr;
    const auto listed = json::from_value<NoteInput>(empty_list);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->attachment_published_file_ids, std::vector<std::string>{});
    EXPECT_FALSE(listed->mention_user_ids);
    Json no_shot = note;
    no_shot.erase("shotId");
    EXPECT_EQ(entity_request_error<NoteInput>(no_shot), "missing field `shotId`");
    Json number_element = note;
    number_element["mentionUserIds"] = Json::array({1});
    EXPECT_EQ(entity_request_error<NoteInput>(number_element), "invalid type: integer `1`, expected a string");

    EXPECT_EQ(entity_request_error<ResolveNoteRequest>(
                  entity_request({{"noteId", "n1"}, {"expectedStatusRevision", 1}, {"status", "resolved"}}))
                  .substr(0, 22),
              "unknown field `status`");
    EXPECT_EQ(entity_request_error<DeleteNoteRequest>(entity_request({{"noteId", "n1"}, {"expectedBodyRevision", 1}})),
              "missing field `expectedStatusRevision`");
    EXPECT_EQ(entity_request_error<DeleteNoteRequest>(entity_request({{"noteId", "n1"}, {"expectedStatusRevision", 1}})),
              "missing field `expectedBodyRevision`");
    for (const Json& active : {Json("true"), Json(1)}) {
        EXPECT_FALSE(json::from_value<SetNoteReactionRequest>(
            entity_request({{"noteId", "n1"}, {"emoji", ""}, {"active", active}})))
            << active;
    }
    const auto reaction =
        json::from_value<SetNoteReactionRequest>(entity_request({{"noteId", "n1"}, {"emoji", ""}, {"active", true}}));
    ASSERT_TRUE(reaction);
    EXPECT_TRUE(reaction->active);
    const auto update = json::from_value<UpdateNoteRequest>(
        entity_request({{"noteId", "n1"}, {"body", ""}, {"expectedBodyRevision", 0}, {"mentionUserIds", Json::array()}}));
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_FALSE(update->attachment_published_file_ids);
    EXPECT_TRUE(update->mention_user_ids);
}

}  // namespace
}  // namespace tavik::commands::production_tracking
