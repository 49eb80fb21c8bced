#include "production_tracking/project_production_validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {
namespace {

using Json = nlohmann::json;

template <class T>
std::string shot_request_error(const Json& value) {
    auto read = json::from_value<T>(value);
    return read ? std::string() : read.error().to_string();
}

Json shot_input() {
    return Json::parse(R"({"shotId":"s1","code":"SH010","description":"","status":"wip","dueTarget":{},
        "priority":"p1","linkedWorkspaceIds":[],"assignment":{"mode":"direct","assignees":[]}})");
}

Json with_commit_keys(Json body) {
    body["expectedProjectId"] = "proj-1";
    body["commitId"] = "c1";
    body["operationId"] = "op1";
    body["expectedRevision"] = 0;
    return body;
}

TEST(ShotRequests, CreateReadsOptionalKeysAsNoneAndRefusesMissingParts) {
    const auto lean = json::from_value<ShotCreateInput>(shot_input());
    ASSERT_TRUE(lean) << lean.error().to_string();
    Json nulls = shot_input();
    for (const char* key : {"sequence", "priorityReason", "creativeAssetLinks", "startDate"}) nulls[key] = nullptr;
    EXPECT_EQ(*json::from_value<ShotCreateInput>(nulls), *lean);
    EXPECT_FALSE(lean->sequence || lean->priority_reason || lean->creative_asset_links || lean->start_date);

    Json links = shot_input();
    links["creativeAssetLinks"] = Json::parse(R"([1,"x",{"a":null}])");
    EXPECT_EQ(Json(*json::from_value<ShotCreateInput>(links)->creative_asset_links), links["creativeAssetLinks"]);

    const auto request = json::from_value<CreateProductionShotRequest>(with_commit_keys({{"shot", shot_input()}}));
    ASSERT_TRUE(request) << request.error().to_string();
    EXPECT_EQ(request->expected_revision, 0u);

    struct Case {
        const char* drop_or_set;
        Json value;  // null with `drop` true: the key is removed
        bool drop;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"description", nullptr, true, "missing field `description`"},
        {"linkedWorkspaceIds", nullptr, true, "missing field `linkedWorkspaceIds`"},
        {"dueTarget", nullptr, true, "missing field `dueTarget`"},
        {"assignment", nullptr, true, "missing field `assignment`"},
        {"dueTarget", nullptr, false, "invalid type: null, expected struct ShotDueTargetRequest"},
        {"assignment", nullptr, false, "invalid type: null, expected struct ShotAssignmentRequest"},
        {"linkedWorkspaceIds", nullptr, false, "invalid type: null, expected a sequence"},
        {"shot_id", "s1", false,
         "unknown field `shot_id`, expected one of `shotId`, `code`, `sequence`, `description`, `status`, "
         "`dueTarget`, `priority`, `priorityReason`, `linkedWorkspaceIds`, `creativeAssetLinks`, `startDate`, "
         "`assignment`"},
        {"Code", "SH010", false, "unknown field `Code`"},
    };
    for (const Case& c : cases) {
        Json shot = shot_input();
        if (c.drop) {
            shot.erase(c.drop_or_set);
        } else {
            shot[c.drop_or_set] = c.value;
        }
        EXPECT_EQ(shot_request_error<ShotCreateInput>(shot).substr(0, c.error.size()), c.error) << c.drop_or_set;
    }
    for (const Json& revision : {Json(-1), Json(1.5), Json("3")}) {
        Json bad = with_commit_keys({{"shot", shot_input()}});
        bad["expectedRevision"] = revision;
        EXPECT_FALSE(json::from_value<CreateProductionShotRequest>(bad)) << revision;
    }
}

TEST(ShotRequests, UpdatePurgeBulkAndVocabularyRecords) {
    for (const Json& patch : {Json(nullptr), Json::array(), Json("x"), Json(3)}) {
        const auto update = json::from_value<UpdateProductionShotRequest>(
            with_commit_keys({{"shotId", "s1"}, {"patch", patch}, {"expectedFieldRevisions", Json::object()}}));
        ASSERT_TRUE(update) << update.error().to_string();
        EXPECT_EQ(update->patch, patch);
    }
    EXPECT_EQ(shot_request_error<UpdateProductionShotRequest>(
                  with_commit_keys({{"shotId", "s1"}, {"expectedFieldRevisions", Json::object()}})),
              "missing field `patch`");
    EXPECT_EQ(shot_request_error<PurgeProductionShotRequest>(with_commit_keys({{"shotId", "s1"}})),
              "missing field `expectedTrashedAtRevision`");
    EXPECT_TRUE(json::from_value<PurgeProductionShotRequest>(
        with_commit_keys({{"shotId", "s1"}, {"expectedTrashedAtRevision", 2}})));

    Json bulk = with_commit_keys({{"updates", Json::array()}});
    EXPECT_EQ(shot_request_error<BulkUpdateProductionShotsRequest>(bulk).substr(0, 28), "unknown field `operationId`,");
    bulk.erase("operationId");
    EXPECT_TRUE(json::from_value<BulkUpdateProductionShotsRequest>(bulk));
    bulk["updates"].push_back({{"operationId", "o"}, {"shotId", "s"}, {"patch", nullptr}, {"expectedFieldRevisions", Json::object()}});
    EXPECT_TRUE(json::from_value<BulkUpdateProductionShotsRequest>(bulk));

    Json vocabulary = with_commit_keys({{"list", "milestones"},
                                        {"options", Json::parse(R"([{"id":"m1","name":null,"color":"red"}])")},
                                        {"expectedVocabularyRevision", 4}});
    const auto read = json::from_value<UpdateProductionVocabularyRequest>(vocabulary);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->list, VocabularyList::milestones);
    for (const char* list : {"Milestones", "milestone"}) {
        vocabulary["list"] = list;
        EXPECT_EQ(shot_request_error<UpdateProductionVocabularyRequest>(vocabulary).substr(0, 17), "unknown variant `")
            << list;
    }
}

TEST(ShotRequestParts, DueTargetAndAssignmentFormsOnly) {
    EXPECT_EQ(*json::from_value<ShotDueTargetRequest>(Json::object()), ShotDueTargetRequest{});
    EXPECT_EQ(*json::from_value<ShotDueTargetRequest>(
                  Json::parse(R"({"dueDate":null,"milestoneId":null,"milestoneName":null})")),
              ShotDueTargetRequest{});
    const auto milestone = json::from_value<ShotDueTargetRequest>(Json::parse(R"({"milestoneId":"m1"})"));
    EXPECT_EQ(milestone->milestone_id, "m1");
    EXPECT_FALSE(milestone->due_date || milestone->milestone_name);
    EXPECT_EQ(json::from_value<ShotDueTargetRequest>(Json::parse(R"({"dueDate":"soon"})"))->due_date, "soon");

    struct Case {
        const char* text;
        std::string error;  // "" when it reads
    };
    const std::vector<Case> cases = {
        {R"({"due_date":"2027-01-01"})", "unknown field `due_date`, expected one of `dueDate`, `milestoneId`, "
                                         "`milestoneName`"},
        {R"({"milestone_id":"m"})", "unknown field `milestone_id`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shot_request_error<ShotDueTargetRequest>(Json::parse(c.text)).substr(0, c.error.size()), c.error);
    }
    const std::vector<Case> assignments = {
        {R"({"mode":"open_pool","assignees":[]})", ""},
        {R"({"mode":"direct","assignees":[{"userId":"u1","role":"helper"}]})", ""},
        {R"({"mode":"direct","assignee":[]})", "unknown field `assignee`, expected `mode` or `assignees`"},
        {R"({"mode":"direct"})", "missing field `assignees`"},
        {R"({"assignees":[]})", "missing field `mode`"},
        {R"({"mode":"direct","assignees":null})", "invalid type: null, expected a sequence"},
        {R"({"mode":"Direct","assignees":[]})", "unknown variant `Direct`, expected `direct` or `open_pool`"},
        {R"({"mode":"open-pool","assignees":[]})", "unknown variant `open-pool`"},
        {R"({"mode":1,"assignees":[]})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"mode":true,"assignees":[]})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"mode":null,"assignees":[]})", "invalid type: null, expected variant identifier"},
        {R"({"mode":["direct"],"assignees":[]})", "invalid type: sequence, expected variant identifier"},
        {R"({"mode":"direct","assignees":[{"userId":"u1"}]})", "missing field `role`"},
        {R"({"mode":"direct","assignees":[{"userId":null,"role":"primary"}]})",
         "invalid type: null, expected a string"},
        {R"({"mode":"direct","assignees":[{"user_id":"u","role":"primary"}]})",
         "unknown field `user_id`, expected `userId` or `role`"},
        {R"({"mode":"direct","assignees":[{"userId":"u","role":"Helper"}]})", "unknown variant `Helper`"},
    };
    for (const Case& c : assignments) {
        EXPECT_EQ(shot_request_error<ShotAssignmentRequest>(Json::parse(c.text)).substr(0, c.error.size()), c.error)
            << c.text;
    }
    // In the agent tool's argument text a repeated key fails.
    EXPECT_FALSE(json::from_text<ShotAssignmentRequest>(R"({"mode":"direct","mode":"direct","assignees":[]})"));
}

TEST(ShotRequestParts, AnAssignmentWrittenReadsBackEqual) {
    const ShotAssignmentRequest empty{ShotAssignmentModeRequest::open_pool, {}};
    EXPECT_EQ(*json::to_value(empty), Json::parse(R"({"mode":"open_pool","assignees":[]})"));
    const ShotAssignmentRequest two{ShotAssignmentModeRequest::direct,
                                    {{"u2", ShotAssigneeRoleRequest::helper}, {"u1", ShotAssigneeRoleRequest::primary}}};
    const auto written = json::to_value(two);
    EXPECT_EQ(*written, Json::parse(R"({"mode":"direct","assignees":[{"userId":"u2","role":"helper"},)"
                                    R"({"userId":"u1","role":"primary"}]})"));
    EXPECT_EQ(*json::from_value<ShotAssignmentRequest>(*written), two);
    EXPECT_EQ(*json::from_text<ShotAssignmentRequest>(*json::to_text(two)), two);
}

// Stands in for the shot patch normaliser: refuses a patch that is no
// object, else hands back the patch and the revisions as they came.
std::expected<NormalizedPatch, std::string> echo_patch(Json patch, std::map<std::string, std::uint64_t> revisions) {
    if (!patch.is_object()) return std::unexpected(std::string("Shot patch must be an object"));
    return NormalizedPatch{std::move(patch), Json(revisions)};
}

TEST(BulkShotUpdateStep, ChecksInOrderAndSharesTheSeenSets) {
    std::unordered_set<std::string> shots;
    std::unordered_set<std::string> operations;
    const auto step = [&](std::string op, std::string shot, Json patch = Json{{"status", "wip"}}) {
        auto made = bulk_update_operation({std::move(op), std::move(shot), std::move(patch), {{"status", 2}}}, shots,
                                          operations, echo_patch);
        return made ? made->dump() : made.error();
    };
    EXPECT_EQ(step("op-1", "s1"), R"({"expected_field_revisions":{"status":2},"kind":"shot.update",)"
                                  R"("operation_id":"op-1","patch":{"status":"wip"},"shot_id":"s1"})");
    EXPECT_EQ(step("op 2", "s 2"), "operation ID must be a safe stable ID");
    EXPECT_EQ(step("op-2", "s/2"), "Shot ID must be a safe stable ID");
    EXPECT_EQ(step("op-3", "s1", nullptr), "bulk updates require unique Shot IDs");
    EXPECT_EQ(step("op-1", "S1"), "bulk updates require unique operation IDs");
    EXPECT_EQ(step("op-4", "s4", Json::array()), "Shot patch must be an object");
    EXPECT_EQ(step("op-5", "s5").substr(0, 27), R"({"expected_field_revisions")");
}

TEST(ShotPatchValues, PriorityAndTrashedAt) {
    const auto message = [](const std::expected<void, std::string>& r) { return r ? std::string() : r.error(); };
    EXPECT_EQ(message(check_priority_patch_value("p1")), "");
    EXPECT_EQ(message(check_priority_patch_value(nullptr)), "Shot priority is invalid");
    EXPECT_EQ(message(check_priority_patch_value(3)), "Shot priority is invalid");
    EXPECT_EQ(message(check_priority_patch_value(std::string(65, 'p'))), "Shot priority is too long");
    EXPECT_EQ(message(check_priority_patch_value("p 1")), "Shot priority must be a safe stable ID");
    EXPECT_EQ(message(check_trashed_at_patch_value("2027-01-05T10:00:00.5+02:00")), "");
    EXPECT_EQ(message(check_trashed_at_patch_value("2027-01-05")), "Shot trashed timestamp must be RFC 3339");
    EXPECT_EQ(message(check_trashed_at_patch_value(5)), "Shot trashed timestamp must be text or null");
}

}  // namespace
}  // namespace tavik::commands::production_tracking
