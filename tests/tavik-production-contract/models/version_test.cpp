#include "tavik-production-contract/models/version.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tavik-production-contract/reader_error.hpp"
#include "utils/json/value.hpp"

namespace tavik::production_contract {
namespace {

using testing::text_error;

const char* const kVersion =
    R"({"title":null,"version_id":"v1","shot_id":"s1","published_file_id":"f1","code":"v001",)"
    R"("review_status":"pending","review_status_revision":1,"created_by_user_id":"u1","created_at":"t0"})";

TEST(ProductionVersionCodec, TwoWritingRulesForAbsentValues) {
    const auto version = json::from_text<ProductionVersion>(kVersion);
    ASSERT_TRUE(version) << version.error().to_string();
    EXPECT_FALSE(version->title);
    const std::string written =
        R"({"version_id":"v1","shot_id":"s1","task_id":null,"published_file_id":"f1","code":"v001",)"
        R"("review_status":"pending","review_status_revision":1,"created_by_user_id":"u1","created_at":"t0",)"
        R"("reviewed_by_user_id":null,"reviewed_at":null})";
    EXPECT_EQ(*json::to_text(*version), written);
    EXPECT_EQ(*json::from_text<ProductionVersion>(written), *version);
    EXPECT_EQ(*json::to_value(*version), nlohmann::json::parse(written));

    ProductionVersion titled = *version;
    titled.title = "Final";
    titled.metadata_revision = 4;
    const auto text = *json::to_text(titled);
    EXPECT_TRUE(text.starts_with(R"({"title":"Final","metadata_revision":4,"version_id":"v1")")) << text;
    EXPECT_EQ(*json::from_text<ProductionVersion>(text), titled);
    EXPECT_EQ(*json::from_value<ProductionVersion>(*json::to_value(titled)), titled);
}

TEST(ProductionVersionCodec, RefusesWhatTheTableDoesNotAllow) {
    EXPECT_EQ(text_error<ProductionVersion>("[]"),
              "invalid length 0, expected struct ProductionVersion with 13 elements at line 1 column 2");
    EXPECT_EQ(*json::from_text<ProductionVersion>(
                  R"([null,null,"v1","s1",null,"f1","v001","pending",1,"u1","t0",null,null])"),
              *json::from_text<ProductionVersion>(kVersion));
    EXPECT_EQ(text_error<ProductionVersion>(R"({"review_status":"Pending"})"),
              "unknown variant `Pending`, expected one of `pending`, `approved`, `changes_requested` at line 1 "
              "column 26");
    EXPECT_EQ(text_error<ProductionVersion>(R"({"code":null})"),
              "invalid type: null, expected a string at line 1 column 12");
    EXPECT_EQ(text_error<ProductionVersion>(R"({"review_status_revision":-1})"),
              "invalid value: integer `-1`, expected u64 at line 1 column 28");
    EXPECT_TRUE(text_error<ProductionVersion>(R"({"versionId":"v"})").starts_with("unknown field `versionId`"));
}

ProductionVersion made(std::string id, std::string shot, std::string created_at) {
    ProductionVersion v;
    v.version_id = std::move(id);
    v.shot_id = std::move(shot);
    v.created_at = std::move(created_at);
    return v;
}

std::vector<std::string> listed(const std::vector<ProductionVersion>& versions) {
    std::vector<std::string> ids;
    for (const ProductionVersion* v : versions_newest_first(versions, "s1")) ids.push_back(v->version_id);
    return ids;
}

TEST(VersionsNewestFirst, ComparesInstantsWhenBothTextsReadAsTimes) {
    EXPECT_EQ(listed({made("jan", "s1", "2026-01-01T00:00:00Z"), made("mar", "s1", "2026-03-01T00:00:00Z"),
                      made("other", "s2", "2026-04-01T00:00:00Z"), made("feb", "s1", "2026-02-01T00:00:00Z")}),
              (std::vector<std::string>{"mar", "feb", "jan"}));
    EXPECT_EQ(listed({made("a", "s1", "2026-01-01T00:00:00Z"), made("b", "s1", "2026-01-01T00:00:00Z")}),
              (std::vector<std::string>{"a", "b"}));
    // By bytes "…00Z" ranks above "…00.5Z", and an offset hides the real order.
    EXPECT_EQ(listed({made("whole", "s1", "2026-01-01T10:00:00Z"), made("half", "s1", "2026-01-01T10:00:00.5Z"),
                      made("offset", "s1", "2026-01-01T11:30:00+02:00")}),
              (std::vector<std::string>{"half", "whole", "offset"}));
    // The same instant in two spellings keeps document order.
    EXPECT_EQ(listed({made("utc", "s1", "2026-01-01T10:00:00Z"), made("cet", "s1", "2026-01-01T11:00:00+01:00")}),
              (std::vector<std::string>{"utc", "cet"}));
    EXPECT_EQ(listed({made("x", "s1", "b"), made("y", "s1", "c"), made("z", "s1", "a")}),
              (std::vector<std::string>{"y", "x", "z"}));
}

}  // namespace
}  // namespace tavik::production_contract
