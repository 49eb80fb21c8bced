#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "production_tracking/project_production_validation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {
namespace {

using Json = nlohmann::json;

std::string patch_error(const std::string& field, const Json& value) {
    auto normalized = normalize_patch(Json{{field, value}}, {{field, 1}});
    return normalized ? std::string() : normalized.error();
}

Json object_array(std::size_t count) { return Json(std::vector<Json>(count, Json::object())); }

TEST(ProductionShotPatchTest, FieldMessagesAtTheirLimits) {
    struct Case {
        std::string field;
        Json value;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"code", std::string(256, 'a'), ""},
        {"code", std::string(257, 'a'), "Board title is too long"},
        {"code", 1, "Board title must be text"},
        {"code", "", ""},
        {"status", nullptr, "Shot status is invalid"},
        {"status", std::string(64, 's'), ""},
        {"status", std::string(65, 's'), "Shot status is too long"},
        {"status", "in progress", "Shot status must be a safe stable ID"},
        {"priority", nullptr, "Shot priority is invalid"},
        {"priority", std::string(65, 'p'), "Shot priority is too long"},
        {"sortKey", std::string(257, 'k'), "Shot sort key is too long"},
        {"sortKey", nullptr, "Shot sort key must be text"},
        {"sequence", nullptr, ""},
        {"sequence", 3, "Shot sequence must be text or null"},
        {"sequence", std::string(257, 'q'), "Shot sequence is too long"},
        {"description", std::string(100000, 'd'), ""},
        {"description", std::string(100001, 'd'), "Shot description is too long"},
        {"description", nullptr, "Shot description must be text"},
        {"priorityReason", std::string(10000, 'r'), ""},
        {"priorityReason", std::string(10001, 'r'), "priority reason is too long"},
        {"priorityReason", false, "priority reason must be text or null"},
        {"startDate", "2024-13-45", ""},
        {"startDate", "2024-1-05", "Shot start date must use YYYY-MM-DD"},
        {"startDate", 20240105, "Shot start date must be text or null"},
        {"trashedAt", "2024-05-01T10:00:00Z", ""},
        {"trashedAt", nullptr, ""},
        {"trashedAt", "2024-05-01", "Shot trashed timestamp must be RFC 3339"},
        {"trashedAt", 5, "Shot trashed timestamp must be text or null"},
        {"thumbnailAssetId", std::string(256, 'a'), ""},
        {"thumbnailAssetId", std::string(257, 'a'), "Shot thumbnail asset ID must be a safe stable ID"},
        {"thumbnailAssetId", "-a", "Shot thumbnail asset ID must be a safe stable ID"},
        {"thumbnailAssetId", "a-", ""},
        {"representativeVersionId", 1, "Shot thumbnail asset ID must be text or null"},
        {"linkedAssetIds", Json::array(), ""},
        {"linkedAssetIds", Json({"a", "a"}), "linked Asset IDs must be unique"},
        {"linkedAssetIds", Json({"a", 1}), "linked Asset IDs must be an array"},
        {"linkedAssetIds", Json({"a", "b c"}), "linked Asset IDs must be a safe stable ID"},
        {"linkedWorkspaceIds", Json({"w", "w"}), "linked Workspace IDs must be unique"},
        {"creativeAssetLinks", object_array(1000), ""},
        {"creativeAssetLinks", object_array(1001), "creative Asset links must be an array of delivery receipts"},
        {"creativeAssetLinks", Json({1}), "creative Asset links must be an array of delivery receipts"},
        {"dueTarget", Json::object(), ""},
        {"dueTarget", Json{{"dueDate", "2024-1-1"}}, "Shot due date must use YYYY-MM-DD"},
        {"dueTarget", Json{{"milestoneId", "m 1"}}, "milestone ID must be a safe stable ID"},
        {"dueTarget", Json{{"milestoneName", std::string(257, 'm')}}, "milestone name is too long"},
        {"assignment", Json{{"mode", "direct"}, {"assignees", {{{"userId", "u"}, {"role", "primary"}}, {{"userId", "u"}, {"role", "helper"}}}}},
         "Shot assignee user IDs must be unique"},
        {"title", "x", "unsupported Shot patch field: title"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(patch_error(c.field, c.value), c.error) << c.field << " " << c.value.dump().substr(0, 60);
    }
    EXPECT_TRUE(patch_error("dueTarget", nullptr).starts_with("Shot due target is invalid: "));
    EXPECT_TRUE(patch_error("dueTarget", Json{{"due", "x"}}).starts_with("Shot due target is invalid: "));
    const std::string bad_role =
        patch_error("assignment", Json{{"mode", "direct"}, {"assignees", {{{"userId", "u"}, {"role", "lead"}}}}});
    EXPECT_TRUE(bad_role.starts_with("Shot assignment is invalid: ")) << bad_role;
}

TEST(ProductionShotPatchTest, PreconditionsComeBeforeFieldsAndKeysBecomeContractNames) {
    const auto error = [](Json patch, std::map<std::string, std::uint64_t> revisions) {
        auto normalized = normalize_patch(std::move(patch), std::move(revisions));
        return normalized ? std::string() : normalized.error();
    };
    const std::string revision_message = "every patched field needs exactly one positive revision precondition";
    EXPECT_EQ(error(Json::object(), {{"code", 1}}), "Shot patch must not be empty");
    EXPECT_EQ(error(Json::array(), {}), "Shot patch must be an object");
    EXPECT_EQ(error({{"code", "A"}}, {{"code", 3}, {"status", 1}}), revision_message);
    EXPECT_EQ(error({{"code", "A"}}, {}), revision_message);
    EXPECT_EQ(error({{"code", "A"}}, {{"code", 0}}), revision_message);
    EXPECT_EQ(error({{"title", "A"}}, {{"code", 1}}), revision_message);
    // Members are judged in name order.
    EXPECT_EQ(error({{"status", nullptr}, {"code", 5}}, {{"status", 1}, {"code", 1}}), "Board title must be text");

    auto normalized = normalize_patch(
        {{"sortKey", "k"},
         {"dueTarget", {{"dueDate", "2024-02-31"}}},
         {"assignment", {{"mode", "open_pool"}, {"assignees", Json::array()}}}},
        {{"sortKey", 1}, {"dueTarget", 2}, {"assignment", 3}});
    ASSERT_TRUE(normalized) << normalized.error();
    EXPECT_EQ(normalized->first,
              Json::parse(R"({"assignment":{"assignees":[],"mode":"open_pool"},
                             "due_target":{"due_date":"2024-02-31","milestone_id":null,"milestone_name":null},
                             "sort_key":"k"})"));
    EXPECT_EQ(normalized->second, Json::parse(R"({"assignment":3,"due_target":2,"sort_key":1})"));
}

ShotCreateInput valid_shot() {
    ShotCreateInput shot;
    shot.shot_id = "s1";
    shot.code = "A";
    shot.status = "todo";
    shot.priority = "normal";
    return shot;
}

TEST(ProductionShotCreateTest, BuildsTheNewShotValue) {
    auto plain = create_shot_value(valid_shot());
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->contains("assignment"));
    EXPECT_FALSE(plain->contains("creative_asset_links"));
    EXPECT_TRUE((*plain)["sequence"].is_null());
    EXPECT_TRUE((*plain)["priority_reason"].is_null());
    EXPECT_TRUE((*plain)["start_date"].is_null());
    EXPECT_EQ((*plain)["due_target"], Json::parse(R"({"due_date":null,"milestone_id":null,"milestone_name":null})"));

    ShotCreateInput pooled = valid_shot();
    pooled.assignment.mode = ShotAssignmentModeRequest::open_pool;
    pooled.creative_asset_links = std::vector<Json>{};
    auto pool = create_shot_value(pooled);
    ASSERT_TRUE(pool);
    EXPECT_EQ((*pool)["assignment"], Json::parse(R"({"assignees":[],"mode":"open_pool"})"));
    EXPECT_EQ((*pool)["creative_asset_links"], Json::array());

    ShotCreateInput assigned = valid_shot();
    assigned.assignment.assignees.push_back({"u1", ShotAssigneeRoleRequest::helper});
    EXPECT_EQ((*create_shot_value(assigned))["assignment"]["assignees"][0], (Json{{"role", "helper"}, {"user_id", "u1"}}));
}

TEST(ProductionShotCreateTest, ChecksInOrder) {
    struct Case {
        void (*change)(ShotCreateInput&);
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](ShotCreateInput& s) { s.shot_id = "bad id"; s.code = std::string(300, 'c'); }, "Shot ID must be a safe stable ID"},
        {[](ShotCreateInput& s) { s.code = std::string(257, 'c'); }, "Board title is too long"},
        {[](ShotCreateInput& s) { s.sequence = std::string(257, 'q'); }, "Shot sequence is too long"},
        {[](ShotCreateInput& s) { s.description = std::string(100001, 'd'); }, "Shot description is too long"},
        {[](ShotCreateInput& s) { s.due_target.milestone_id = "a b"; }, "milestone ID must be a safe stable ID"},
        {[](ShotCreateInput& s) { s.status = std::string(64, 's'); }, ""},
        {[](ShotCreateInput& s) { s.status = std::string(65, 's'); }, "Shot status is too long"},
        {[](ShotCreateInput& s) { s.priority = "a b"; }, "Shot priority must be a safe stable ID"},
        {[](ShotCreateInput& s) { s.priority_reason = std::string(10001, 'r'); }, "priority reason is too long"},
        {[](ShotCreateInput& s) { s.linked_workspace_ids = {"w", "w"}; }, "linked Workspace IDs must be unique"},
        {[](ShotCreateInput& s) { s.start_date = "05/01/2024"; }, "Shot start date must use YYYY-MM-DD"},
        {[](ShotCreateInput& s) { s.assignment.assignees = {{"u 1", ShotAssigneeRoleRequest::primary}}; },
         "Shot assignee user IDs must be a safe stable ID"},
        {[](ShotCreateInput& s) { s.creative_asset_links = std::vector<Json>(1001, Json::object()); },
         "creative Asset links must be an array of delivery receipts"},
    };
    for (const Case& c : cases) {
        ShotCreateInput shot = valid_shot();
        c.change(shot);
        auto value = create_shot_value(std::move(shot));
        EXPECT_EQ(value ? std::string() : value.error(), c.error);
    }
}

std::vector<BulkProductionShotUpdateRequest> bulk(std::size_t count) {
    std::vector<BulkProductionShotUpdateRequest> updates;
    for (std::size_t i = 0; i < count; ++i) {
        updates.push_back({"op" + std::to_string(i), "s" + std::to_string(i), {{"status", "done"}}, {{"status", 2}}});
    }
    return updates;
}

TEST(ProductionBulkUpdateTest, CountsFirstThenEachUpdateInOrder) {
    const std::string count_message = "bulk Shot updates must contain between 1 and 1000 updates";
    EXPECT_EQ(normalize_bulk_updates(bulk(0)).error(), count_message);
    auto too_many = bulk(1001);
    too_many[0].shot_id = "bad id";
    EXPECT_EQ(normalize_bulk_updates(too_many).error(), count_message);
    ASSERT_TRUE(normalize_bulk_updates(bulk(1)));
    auto full = normalize_bulk_updates(bulk(1000));
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ(full->size(), 1000u);
    EXPECT_EQ((*full)[999], Json::parse(R"({"kind":"shot.update","operation_id":"op999","shot_id":"s999",
                                           "patch":{"status":"done"},"expected_field_revisions":{"status":2}})"));

    auto same_shot = bulk(2);
    same_shot[1].shot_id = "s0";
    EXPECT_EQ(normalize_bulk_updates(same_shot).error(), "bulk updates require unique Shot IDs");
    auto same_operation = bulk(2);
    same_operation[1].operation_id = "op0";
    EXPECT_EQ(normalize_bulk_updates(same_operation).error(), "bulk updates require unique operation IDs");
    auto empty_patch = bulk(3);
    empty_patch[2].patch = Json::object();
    EXPECT_EQ(normalize_bulk_updates(empty_patch).error(), "Shot patch must not be empty");
    auto bad_operation = bulk(2);
    bad_operation[1].operation_id = "";
    EXPECT_EQ(normalize_bulk_updates(bad_operation).error(), "operation ID must be a safe stable ID");
}

UpdateProductionVocabularyRequest vocabulary(VocabularyList list, std::size_t count, bool named) {
    UpdateProductionVocabularyRequest request;
    request.commit_id = "c1";
    request.operation_id = "o1";
    request.list = list;
    request.expected_vocabulary_revision = 0;
    for (std::size_t i = 0; i < count; ++i) {
        production_contract::VocabularyOption option;
        option.id = "v" + std::to_string(i);
        if (named) option.name = "Option " + std::to_string(i);
        option.color = "blue";
        request.options.push_back(std::move(option));
    }
    return request;
}

TEST(ProductionVocabularyUpdateTest, ListLimitsAndMilestoneNames) {
    const auto error = [](UpdateProductionVocabularyRequest request) {
        auto operation = vocabulary_update_operation(std::move(request));
        return operation ? std::string() : operation.error();
    };
    EXPECT_EQ(error(vocabulary(VocabularyList::statuses, 64, false)), "");
    EXPECT_EQ(error(vocabulary(VocabularyList::statuses, 65, false)), "too many status options");
    EXPECT_EQ(error(vocabulary(VocabularyList::priorities, 65, true)), "too many priority options");
    EXPECT_EQ(error(vocabulary(VocabularyList::milestones, 512, true)), "");
    EXPECT_EQ(error(vocabulary(VocabularyList::milestones, 513, true)), "too many milestone options");
    EXPECT_EQ(error(vocabulary(VocabularyList::milestones, 1, false)), "milestone options need a name");
    EXPECT_EQ(error(vocabulary(VocabularyList::milestones, 0, false)), "");
    auto bad_commit = vocabulary(VocabularyList::statuses, 1, false);
    bad_commit.commit_id = "c 1";
    bad_commit.operation_id = "";
    EXPECT_EQ(error(bad_commit), "commit ID must be a safe stable ID");

    auto operation = vocabulary_update_operation(vocabulary(VocabularyList::priorities, 1, false));
    ASSERT_TRUE(operation);
    EXPECT_EQ(*operation, Json::parse(R"({"kind":"vocabulary.update","operation_id":"o1","list":"priorities",
        "options":[{"id":"v0","name":null,"color":"blue"}],"expected_vocabulary_revision":0})"));
}

Json snapshot_answer() {
    return Json::parse(R"({"document_id":"d1","project_id":"p1","revision":7,"schema_version":1,
      "content_hash":"0000000000000000000000000000000000000000000000000000000000000000",
      "state":{"schema":"production-tracking","version":1,"shots":[],"tasks":[],"versions":[],"notes":[],"imports":[]}})");
}

TEST(ProductionSnapshotReadTest, CollectionsReaderThenContractChecks) {
    Json missing = snapshot_answer();
    missing["state"].erase("imports");
    EXPECT_EQ(parse_snapshot(missing, "p1").error(), "committed Production state must include its collections");
    // At revision 0 the step is skipped: the reader's default and the
    // contract's checks decide, and they let it through.
    missing["revision"] = 0;
    const auto at_zero = parse_snapshot(missing, "p1");
    ASSERT_TRUE(at_zero) << at_zero.error();
    EXPECT_TRUE(at_zero->state.imports.empty());

    EXPECT_TRUE(parse_snapshot(Json::array(), "p1").error().starts_with("invalid Production response: "));
    Json hashless = snapshot_answer();
    hashless.erase("content_hash");
    EXPECT_TRUE(parse_snapshot(hashless, "p1").error().starts_with("invalid Production response: "));

    const auto other = parse_snapshot(snapshot_answer(), "p2");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "Production Project identity mismatch");
    const auto own = parse_snapshot(snapshot_answer(), "p1");
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own->revision, 7u);
}

}  // namespace
}  // namespace tavik::commands::production_tracking
