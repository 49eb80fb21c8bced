#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "production_tracking/project_production_entity_validation.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::production_tracking {
namespace {

using Json = nlohmann::json;

std::string task_patch_error(Json patch, std::map<std::string, std::uint64_t> revisions) {
    auto normalized = normalize_task_patch(std::move(patch), std::move(revisions));
    return normalized ? std::string() : normalized.error();
}

TEST(ProductionTaskNormaliseTest, PatchMembersAndPreconditions) {
    const std::string precondition = "every patched Task field needs exactly one positive revision precondition";
    EXPECT_EQ(task_patch_error(Json::object(), {}), precondition);
    EXPECT_EQ(task_patch_error(Json::array(), {}), "Task patch must be an object");
    EXPECT_EQ(task_patch_error({{"name", "N"}}, {{"name", 0}}), precondition);
    EXPECT_EQ(task_patch_error({{"name", "N"}}, {{"name", 1}, {"step", 1}}), precondition);
    EXPECT_EQ(task_patch_error({{"taskId", "t"}}, {{"taskId", 1}}), "unsupported Task patch field: taskId");
    EXPECT_EQ(task_patch_error({{"taskId", "t"}}, {}), precondition);

    struct Case {
        std::string member;
        Json value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"name", 1, "Task name must be text"},
        {"step", "  ", "Task step must be non-blank"},
        {"status", "Complete", "Task status is invalid"},
        {"status", nullptr, "Task status is invalid"},
        {"status", "complete", ""},
        {"dueDate", "ab12-xy-zz", ""},
        {"dueDate", "2024-1-011", "Task due date must use YYYY-MM-DD"},
        {"dueDate", "2024-01-1", "Task due date must use YYYY-MM-DD"},
        {"dueDate", 3, "Task due date must be text or null"},
        {"description", std::string(10000, 'd'), ""},
        {"description", std::string(10001, 'd'), "Task description is too long"},
        {"description", nullptr, "Task description must be text"},
        {"assigneeUserId", 4, "Task assignee user ID must be an ID or null"},
        {"assigneeUserId", "a b", "Task assignee user ID must be a safe stable ID"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(task_patch_error({{c.member, c.value}}, {{c.member, 1}}), c.error) << c.member;
    }
    // The member whose name sorts first decides.
    EXPECT_EQ(task_patch_error({{"name", " "}, {"assigneeUserId", 1}}, {{"name", 1}, {"assigneeUserId", 1}}),
              "Task assignee user ID must be an ID or null");

    auto cleared = normalize_task_patch({{"dueDate", nullptr}, {"assigneeUserId", nullptr}}, {{"dueDate", 2}, {"assigneeUserId", 3}});
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->first, Json::parse(R"({"assignee_user_id":null,"due_date":null})"));
    EXPECT_EQ(cleared->second, Json::parse(R"({"assignee_user_id":3,"due_date":2})"));
}

TEST(ProductionTaskNormaliseTest, NewTaskValue) {
    TaskInput task{"t1", "s1", "  Comp  ", "comp", production_contract::TaskStatus::in_progress, std::nullopt, std::nullopt};
    auto value = task_value(task);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(*value, Json::parse(R"({"assignee_user_id":null,"due_date":null,"name":"  Comp  ","shot_id":"s1",
                                     "status":"in_progress","step":"comp","task_id":"t1"})"));
    struct Case {
        void (*change)(TaskInput&);
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](TaskInput& t) { t.task_id = ""; }, "Task ID must be a safe stable ID"},
        {[](TaskInput& t) { t.shot_id = "s/1"; }, "Task Shot ID must be a safe stable ID"},
        {[](TaskInput& t) { t.name = " \t"; }, "Task name must be non-blank"},
        {[](TaskInput& t) { t.step = ""; }, "Task step must be non-blank"},
        {[](TaskInput& t) { t.assignee_user_id = "u 1"; }, "Task assignee user ID must be a safe stable ID"},
        {[](TaskInput& t) { t.due_date = "2024-13-1x"; }, ""},
        {[](TaskInput& t) { t.due_date = "2024-13-1"; }, "Task due date must use YYYY-MM-DD"},
    };
    for (const Case& c : cases) {
        TaskInput changed = task;
        c.change(changed);
        auto result = task_value(changed);
        EXPECT_EQ(result ? std::string() : result.error(), c.error);
    }
}

TEST(ProductionVersionNormaliseTest, VersionAndReview) {
    VersionInput version{"v1", "s1", std::nullopt, "f1", "v001"};
    auto value = version_value(version);
    ASSERT_TRUE(value);
    EXPECT_TRUE((*value)["task_id"].is_null());
    version.task_id = "t 1";
    EXPECT_EQ(version_value(version).error(), "Version Task ID must be a safe stable ID");
    version.task_id.reset();
    version.code = " ";
    EXPECT_EQ(version_value(version).error(), "Version code must be non-blank");

    EXPECT_EQ(*review_value("approved"), Json("approved"));
    EXPECT_EQ(*review_value("changes_requested"), Json("changes_requested"));
    for (const char* refused : {"Approved", " approved", "pending"}) {
        EXPECT_EQ(review_value(refused).error(), "Version review decision must be approved or changes_requested");
    }
}

std::vector<std::string> ids(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back("id" + std::to_string(i));
    return out;
}

NoteInput note(std::string body) { return {"n1", std::nullopt, "s1", std::nullopt, std::move(body), std::nullopt, std::nullopt}; }

TEST(ProductionNoteNormaliseTest, BodyAttachmentsAndMentions) {
    const auto error = [](NoteInput input) {
        auto value = note_value(std::move(input));
        return value ? std::string() : value.error();
    };
    // Counted in characters: 100,000 two-byte characters pass.
    std::string wide;
    for (int i = 0; i < 100000; ++i) wide += "é";
    EXPECT_EQ(error(note(wide)), "");
    EXPECT_EQ(error(note(wide + "a")), "Note body is too long");

    EXPECT_EQ(error(note("  ")), "Note requires text or an attachment");
    NoteInput attached = note("  ");
    attached.attachment_published_file_ids = ids(1);
    auto value = note_value(attached);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["body"], "  ");
    EXPECT_EQ((*value)["attachment_published_file_ids"], Json({"id0"}));
    EXPECT_FALSE(value->contains("mention_user_ids"));
    NoteInput mentioned = note(" ");
    mentioned.attachment_published_file_ids = std::vector<std::string>{};
    mentioned.mention_user_ids = ids(1);
    EXPECT_EQ(error(mentioned), "Note requires text or an attachment");

    NoteInput ten = note("x");
    ten.attachment_published_file_ids = ids(10);
    ten.mention_user_ids = ids(20);
    EXPECT_EQ(error(ten), "");
    NoteInput eleven = note("x");
    eleven.attachment_published_file_ids = ids(11);
    (*eleven.attachment_published_file_ids)[0] = "bad id";
    EXPECT_EQ(error(eleven), "attachment_published_file_ids exceeds 10 entries");
    NoteInput many_mentions = note("x");
    many_mentions.mention_user_ids = ids(21);
    EXPECT_EQ(error(many_mentions), "mention_user_ids exceeds 20 entries");
    NoteInput twice = note("x");
    twice.mention_user_ids = std::vector<std::string>{"u1", "u1"};
    EXPECT_EQ(error(twice), "mention_user_ids contains duplicate IDs");
    NoteInput unsafe = note("x");
    unsafe.attachment_published_file_ids = std::vector<std::string>{"f/1"};
    EXPECT_EQ(error(unsafe), "attachment_published_file_ids must be a safe stable ID");
    NoteInput bad_version = note("x");
    bad_version.version_id = "";
    EXPECT_EQ(error(bad_version), "Note Version ID must be a safe stable ID");

    Json operation = Json::object();
    ASSERT_TRUE(add_note_metadata(operation, std::vector<std::string>{}, std::nullopt));
    EXPECT_EQ(operation, Json::parse(R"({"attachment_published_file_ids":[]})"));
}

TEST(ProductionNoteNormaliseTest, EmojiAndBodyRevision) {
    std::string emoji32;
    for (int i = 0; i < 32; ++i) emoji32 += "😀";
    EXPECT_TRUE(validate_note_emoji(emoji32));
    EXPECT_EQ(validate_note_emoji(emoji32 + "😀").error(), "Note reaction emoji is too long");
    // Spaces count toward the limit; a joined symbol counts each of its characters.
    EXPECT_EQ(validate_note_emoji(" " + emoji32).error(), "Note reaction emoji is too long");
    EXPECT_TRUE(validate_note_emoji("👩‍👩‍👧"));
    EXPECT_EQ(validate_note_emoji(" ").error(), "Note reaction emoji must be non-blank");
    EXPECT_EQ(validate_note_body_revision(0).error(), "Note body revision precondition must be positive");
    EXPECT_TRUE(validate_note_body_revision(1));
}

}  // namespace
}  // namespace tavik::commands::production_tracking
