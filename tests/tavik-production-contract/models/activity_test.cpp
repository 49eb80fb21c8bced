#include "tavik-production-contract/models/activity.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

const char* const kRecord =
    R"({"activity_id":"act-1","document_id":"doc-1","project_id":"proj-1","commit_id":"c-1","operation_id":"op-1",)"
    R"("operation_index":2,"revision":7,"kind":"shot.update","actor_user_id":"u-1","entity_kind":"delivery_package",)"
    R"("entity_id":"dp-1","summary":"Renamed","occurred_at":"2027-01-01T10:00:00Z"})";

TEST(ProductionActivityCodec, AbsentCodeAndChangesAreAnsweredAsNull) {
    const std::string page_text = std::string(R"({"items":[)") + kRecord + R"(],"has_more":false})";
    const auto page = json::from_text<ProductionActivityPage>(page_text);
    ASSERT_TRUE(page) << page.error().to_string();
    const ProductionActivityRecord& record = page->items[0];
    EXPECT_EQ(record.entity_kind, ProductionActivityEntityKind::delivery_package);
    EXPECT_FALSE(record.entity_code);
    const std::string answered =
        R"({"items":[{"activity_id":"act-1","document_id":"doc-1","project_id":"proj-1","commit_id":"c-1",)"
        R"("operation_id":"op-1","operation_index":2,"revision":7,"kind":"shot.update","actor_user_id":"u-1",)"
        R"("entity_kind":"delivery_package","entity_id":"dp-1","entity_code":null,"summary":"Renamed",)"
        R"("changes":null,"occurred_at":"2027-01-01T10:00:00Z"}],"next_cursor":null,"has_more":false})";
    EXPECT_EQ(*json::to_text(*page), answered);
    EXPECT_EQ(*json::from_value<ProductionActivityPage>(nlohmann::json::parse(page_text)), *page);

    // Changes pass through untouched, whatever their form.
    std::string with_changes = kRecord;
    with_changes.insert(with_changes.size() - 1, R"(,"changes":{"z":[1,2.5,"x"],"a":{}},"entity_code":"SH010")");
    const auto changed = json::from_text<ProductionActivityRecord>(with_changes);
    ASSERT_TRUE(changed) << changed.error().to_string();
    // Opaque objects are held as value trees, which keep their keys in byte order.
    EXPECT_NE(json::to_text(*changed)->find(R"("entity_code":"SH010","summary":"Renamed","changes":{"a":{},"z":[1,2.5,"x"]})"),
              std::string::npos);

    EXPECT_TRUE(json::from_text<ProductionActivityPage>(R"([[],"7:2",true])"));
    EXPECT_EQ(text_error<ProductionActivityPage>(R"([[],null])"),
              "invalid length 2, expected struct ProductionActivityPage with 3 elements at line 1 column 9");
    EXPECT_EQ(text_error<ProductionActivityRecord>(
                  R"(["a","d","p","c","o",0,1,"k","u","shot","e",null,"s",null])"),
              "invalid length 14, expected struct ProductionActivityRecord with 15 elements at line 1 column 58");
    EXPECT_TRUE(json::from_text<ProductionActivityRecord>(R"(["a","d","p","c","o",0,1,"k","u","shot","e",null,"s",null,"t"])"));
}

TEST(ProductionActivityCodec, RefusesWhatTheTablesDoNotAllow) {
    const auto with = [](std::string_view extra) { return testing::with_members(kRecord, extra); };
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {with(R"(,"activityId":"act-1")"), "unknown field `activityId`, expected one of `activity_id`, `document_id`, "
                                           "`project_id`, `commit_id`, `operation_id`, `operation_index`, `revision`, "
                                           "`kind`, `actor_user_id`, `entity_kind`, `entity_id`, `entity_code`, "
                                           "`summary`, `changes`, `occurred_at` at line 1 column 304"},
        {with(R"(,"summary":"x")"), "duplicate field `summary` at line 1 column 301"},
        {R"({"activity_id":"a","revision":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 32"},
        {R"({"activity_id":"a","revision":1.0})", "invalid type: floating point `1`, expected u64 at line 1 column 33"},
        {R"({"activity_id":"a","revision":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 33"},
        {R"({"activity_id":"a","summary":3})", "invalid type: integer `3`, expected a string at line 1 column 30"},
        {R"({"activity_id":"a","entity_kind":"Shot"})",
         "unknown variant `Shot`, expected one of `shot`, `task`, `version`, `note`, `playlist`, `delivery_package`, "
         "`import`, `vocabulary` at line 1 column 39"},
        {R"({"activity_id":"a","entity_kind":"board"})", "unknown variant `board`"},
        {R"({"activity_id":"a"})", "missing field `document_id` at line 1 column 19"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_error<ProductionActivityRecord>(c.text).substr(0, c.error.size()), c.error) << c.text;
    }
    EXPECT_EQ(text_error<ProductionActivityPage>(R"({"items":[],"has_more":false,"nextCursor":null})").substr(0, 26),
              "unknown field `nextCursor`");
    EXPECT_EQ(text_error<ProductionActivityPage>(R"({"has_more":false})"), "missing field `items` at line 1 column 18");
}

ProductionActivityRecord record(std::string id, std::uint64_t revision, std::uint64_t index) {
    auto r = *json::from_text<ProductionActivityRecord>(kRecord);
    r.activity_id = std::move(id);
    r.revision = revision;
    r.operation_index = index;
    return r;
}

std::string check(const ProductionActivityPage& page) {
    const auto checked = page.validate("proj-1");
    return checked ? std::string() : checked.error();
}

TEST(ProductionActivityCheck, PaginationRecordsOrderAndCursor) {
    using Change = std::function<void(ProductionActivityPage&)>;
    struct Case {
        const char* what;
        Change change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"valid", [](auto&) {}, ""},
        {"cursor without more", [](auto& p) { p.has_more = false; }, "Production Activity pagination state is inconsistent"},
        {"more without cursor, empty page",
         [](auto& p) {
             p.items.clear();
             p.next_cursor.reset();
         },
         "Production Activity pagination state is inconsistent"},
        {"empty, no more",
         [](auto& p) {
             p.items.clear();
             p.next_cursor.reset();
             p.has_more = false;
         },
         ""},
        {"empty, more with cursor", [](auto& p) { p.items.clear(); }, ""},
        {"empty, malformed cursor",
         [](auto& p) {
             p.items.clear();
             p.next_cursor = "7";
         },
         "Production Activity cursor is invalid"},
        {"pagination before records",
         [](auto& p) {
             p.has_more = false;
             p.items[0].revision = 0;
         },
         "Production Activity pagination state is inconsistent"},
        {"activity id", [](auto& p) { p.items[0].activity_id = "a 1"; }, "Activity ID must be a safe stable ID"},
        {"document id", [](auto& p) { p.items[0].document_id = ""; }, "Activity document ID must be a safe stable ID"},
        {"project id", [](auto& p) { p.items[0].project_id = "p/1"; }, "Activity Project ID must be a safe stable ID"},
        {"commit id", [](auto& p) { p.items[0].commit_id = ""; }, "Activity commit ID must be a safe stable ID"},
        {"operation id", [](auto& p) { p.items[0].operation_id = ""; }, "Activity operation ID must be a safe stable ID"},
        {"actor", [](auto& p) { p.items[0].actor_user_id = ""; }, "Activity actor user ID must be a safe stable ID"},
        {"entity", [](auto& p) { p.items[0].entity_id = ""; }, "Activity entity ID must be a safe stable ID"},
        {"other project", [](auto& p) { p.items[1].project_id = "proj-2"; },
         "Production Activity Project identity mismatch"},
        {"revision 0 before kind",
         [](auto& p) {
             p.items[1].revision = 0;
             p.items[1].kind = "a b";
         },
         "Production Activity revision must be positive"},
        {"kind with a space", [](auto& p) { p.items[0].kind = "shot update"; },
         "Activity operation kind must be a safe stable ID"},
        {"kind with a slash", [](auto& p) { p.items[0].kind = "shot/update"; },
         "Activity operation kind must be a safe stable ID"},
        {"summary", [](auto& p) { p.items[0].summary = " "; }, "Activity summary must be non-blank"},
        {"timestamp", [](auto& p) { p.items[0].occurred_at = ""; }, "Activity timestamp must be non-blank"},
        {"same id elsewhere", [](auto& p) { p.items[2].activity_id = "a1"; }, "Production Activity IDs must be unique"},
        {"same position", [](auto& p) { p.items[1].operation_index = 4; },
         "Production Activity entries must be strictly newest-first"},
        {"rising index", [](auto& p) { p.items[1].operation_index = 5; },
         "Production Activity entries must be strictly newest-first"},
        {"older revision, any index", [](auto& p) { p.items[2].operation_index = 99; }, ""},
        {"cursor 7:2", [](auto& p) { p.next_cursor = "7:2"; }, ""},
        {"cursor 7:1", [](auto& p) { p.next_cursor = "7:1"; }, ""},
        {"cursor 6:9", [](auto& p) { p.next_cursor = "6:9"; }, ""},
        {"cursor 7:3", [](auto& p) { p.next_cursor = "7:3"; },
         "Production Activity cursor must not follow the last visible entry"},
        {"cursor 8:0", [](auto& p) { p.next_cursor = "8:0"; },
         "Production Activity cursor must not follow the last visible entry"},
        {"cursor without colon", [](auto& p) { p.next_cursor = "72"; }, "Production Activity cursor is invalid"},
    };
    for (const Case& c : cases) {
        ProductionActivityPage page;
        page.items = {record("a1", 9, 4), record("a2", 9, 3), record("a3", 7, 2)};
        page.next_cursor = "7:0";
        page.has_more = true;
        c.change(page);
        EXPECT_EQ(check(page), c.message) << c.what;
    }
}

}  // namespace
}  // namespace tavik::production_contract
