// The project file tools' argument record and the context check.

#include "agent/tools/project_files.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::agent_tools::project_files {
namespace {

using nlohmann::json;

TEST(ProjectFilesArgs, DefaultsPlaceholdersAndStrictKeys) {
    const auto empty = parse_args("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->context);
    EXPECT_EQ(empty->path, "");
    EXPECT_EQ(empty->offset, 0u);
    EXPECT_FALSE(empty->limit);
    EXPECT_FALSE(empty->content);
    for (const char* placeholder : {R"({"":null})", R"({"":""})"}) {
        const auto parsed = parse_args(placeholder);
        ASSERT_TRUE(parsed) << placeholder;
        EXPECT_EQ(parsed->path, "");
    }
    const auto full = parse_args(
        R"({"path":"a.md","offset":3,"limit":null,"content":true,"context":null,"columns":["x"],)"
        R"("where":{"id":1},"changes":[{"table":"t","operation":"delete","where":{"id":1},"expected_rows":1}]})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->offset, 3u);
    EXPECT_FALSE(full->limit);
    EXPECT_FALSE(full->context);
    EXPECT_EQ(full->changes.at(0).table, "t");
    EXPECT_EQ(parse_args(R"({"limit":20})")->limit, 20u);

    const struct {
        const char* text;
        const char* names;
    } refused[] = {
        {R"({"":"x"})", "unknown field ``"},
        {R"({"offset":null})", "invalid type: null"},
        {R"({"path":null})", "invalid type: null"},
        {R"({"path":"a","path":"b"})", "duplicate field `path`"},
        {R"({"changes":[{"table":"t"}]})", "operation"},
        {R"({"pathh":"a"})", "unknown field `pathh`"},
        {"not json", "Serialization error"},
    };
    for (const auto& r : refused) {
        const auto parsed = parse_args(r.text);
        ASSERT_FALSE(parsed) << r.text;
        EXPECT_EQ(parsed.error().code(), "Serialization") << r.text;
        EXPECT_NE(parsed.error().to_string().find(r.names), std::string::npos) << parsed.error().to_string();
    }
    // The unknown-key message lists the accepted keys in declaration order.
    const std::string listed = parse_args(R"({"x":1})").error().to_string();
    EXPECT_NE(listed.find("`context`, `path`, `offset`"), std::string::npos) << listed;
}

TEST(ProjectFilesArgs, AContextMustMatchTheOpenProjectFieldByField) {
    const Context current{"/home/me/Film", "p-1", 4, "acct", std::nullopt};
    const json same = {{"root", "/home/me/Film/"},
                       {"project_id", "p-1"},
                       {"auth_generation", 4},
                       {"account_id", "acct"},
                       {"server_origin", nullptr}};
    EXPECT_EQ(context_refusal(same, current), std::nullopt);
    const std::string mismatch =
        " does not match the open project; copy `context` exactly from the latest browse_project_files result, or "
        "browse again if the project or account changed";
    const std::string missing =
        "context is required; call browse_project_files with {} first, then retry this tool with the returned context "
        "unchanged, even when the path is already known";
    json other = same;
    other["root"] = "/home/me/Other";
    other["project_id"] = "p-2";
    json hinted = same;
    hinted["hint"] = "x";
    json partial = {{"root", "/home/me/Film"}, {"zeta", 1}, {"alpha", 2}};
    json wrong_type = same;
    wrong_type["auth_generation"] = "4";
    const struct {
        std::optional<json> context;
        std::string expected;
    } cases[] = {
        {std::nullopt, missing},
        {json(nullptr), missing},
        {other, "context.root, context.project_id" + mismatch},
        {json("token"), "context.root, context.auth_generation" + mismatch},
        {hinted, "context.hint" + mismatch},
        {partial, "context.auth_generation, context.alpha, context.zeta" + mismatch},
        {wrong_type, "context" + mismatch},
        {json({{"root", "/home/me/Film"}, {"auth_generation", 5}}),
         "context.project_id, context.auth_generation, context.account_id" + mismatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(context_refusal(c.context, current).value_or("<none>"), c.expected)
            << (c.context ? c.context->dump() : "absent");
    }
    EXPECT_EQ(rejected("no such file").to_string(), "Agent tool rejected: no such file");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::project_files
