// Every enumeration of the board reads from its exact string or from an
// object whose one key is the name and whose value is null, in text and in
// value trees alike; any other JSON type is refused as "variant identifier".

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/models/activity.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

template <class E>
std::string value_error(const nlohmann::json& value) {
    auto read = json::from_value<E>(value);
    return read ? std::string() : read.error().to_string();
}

template <class E>
void expect_forms(E expected, std::string_view name) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    EXPECT_EQ(*json::from_text<E>(quoted), expected) << name;
    EXPECT_EQ(*json::from_text<E>("{" + quoted + ": null}"), expected) << name;
    EXPECT_EQ(*json::from_value<E>(nlohmann::json::object({{std::string(name), nullptr}})), expected) << name;
    EXPECT_EQ(*json::to_text(expected), quoted);

    EXPECT_EQ(text_error<E>("5"), "invalid type: integer `5`, expected variant identifier at line 1 column 1");
    EXPECT_EQ(text_error<E>("true"), "invalid type: boolean `true`, expected variant identifier at line 1 column 4");
    EXPECT_EQ(text_error<E>("null"), "invalid type: null, expected variant identifier at line 1 column 4");
    EXPECT_EQ(value_error<E>(nlohmann::json(5)), "invalid type: integer `5`, expected variant identifier");
    EXPECT_EQ(value_error<E>(nlohmann::json::array({std::string(name)})),
              "invalid type: sequence, expected variant identifier");
    EXPECT_EQ(text_error<E>("{" + quoted + ":1}").substr(0, 36), "invalid type: integer `1`, expected ");
    EXPECT_FALSE(json::from_text<E>("{" + quoted + ":null," + quoted + ":null}"));
    std::string upper(name);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(text_error<E>("\"" + upper + "\"").substr(0, 18 + upper.size()), "unknown variant `" + upper + "`");
}

TEST(EnumerationForms, EveryBoardEnumerationReadsStringOrNamedNull) {
    expect_forms(ShotAssignmentMode::open_pool, "open_pool");
    expect_forms(ShotAssigneeRole::helper, "helper");
    expect_forms(TaskStatus::pending_review, "pending_review");
    expect_forms(VersionReviewStatus::changes_requested, "changes_requested");
    expect_forms(NoteStatus::resolved, "resolved");
    expect_forms(DeliveryPackageState::prepared, "prepared");
    expect_forms(ProductionActivityEntityKind::delivery_package, "delivery_package");
}

TEST(EnumerationForms, InsideARecordTheNamedNullFormReadsAndIsWrittenAsAString) {
    const auto assignee = json::from_text<ShotAssignee>(R"({"user_id":"u1","role":{"helper":null}})");
    ASSERT_TRUE(assignee) << assignee.error().to_string();
    EXPECT_EQ(*json::to_text(*assignee), R"({"user_id":"u1","role":"helper"})");
    EXPECT_EQ(text_error<ShotAssignee>(R"({"user_id":"u1","role":0})"),
              "invalid type: integer `0`, expected variant identifier at line 1 column 24");
}

}  // namespace
}  // namespace tavik::production_contract
