// Job ids bound to the account that started them, and the result ids of a
// generation reply rewritten into that form.
#include "mcp_connector/account_jobs.hpp"

#include <gtest/gtest.h>

namespace tavik::mcp_connector::account_jobs {
namespace {

using nlohmann::json;

TEST(AccountJobs, UnbindReadsOnlyThePrefixedFormWithASecondColon) {
    struct Case {
        json value;
        std::optional<BoundJob> bound;
    };
    const Case cases[] = {
        {"tavik-account:k1:123", BoundJob{"k1", "123"}},
        {"tavik-account:k1:a:b", BoundJob{"k1", "a:b"}},
        {"tavik-account::9", BoundJob{"", "9"}},
        {"tavik-account:k1", std::nullopt},
        {"tavik-account:", std::nullopt},
        {"TAVIK-account:k1:1", std::nullopt},
        {"123", std::nullopt},
        {123, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unbind(c.value), c.bound) << c.value.dump();
    EXPECT_EQ(unbind(bound_job_id("k", "x:y")), (BoundJob{"k", "x:y"}));
}

TEST(AccountJobs, BindJobsRewritesResultIdsOrCollectsThemFromBulletLines) {
    const std::string uuid = "6f1c2a4e-8d3b-4c7a-9e2f-1a2b3c4d5e6f";
    struct Case {
        std::optional<json> structured;
        std::string text;
        std::optional<json> expected;
    };
    const Case cases[] = {
        {json{{"results", {{{"id", "j1"}}, {{"id", 7}}, "loose"}}}, "",
         json{{"results", {{{"id", "tavik-account:k:j1"}}, {{"id", 7}}, "loose"}}}},
        {std::nullopt, "Started:\n  - " + uuid + " video\n- not-a-uuid x\n-" + uuid + "\n- {" + uuid + "}",
         json{{"results", {{{"id", "tavik-account:k:" + uuid}}, {{"id", "tavik-account:k:{" + uuid + "}"}}}}}},
        {json{{"other", 1}}, "- " + uuid,
         json{{"other", 1}, {"results", {{{"id", "tavik-account:k:" + uuid}}}}}},
        {json::array({1}), "- " + uuid, json::array({1})},
        {json{{"results", json::array()}}, "- " + uuid, json{{"results", json::array()}}},
        {json{{"results", "none"}}, "", json{{"results", "none"}}},
        {std::nullopt, "no ids here", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<json> structured = c.structured;
        bind_jobs(structured, c.text, "k");
        EXPECT_EQ(structured, c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tavik::mcp_connector::account_jobs
