#include "mcp_connector/connector_id.hpp"

#include <gtest/gtest.h>

#include "mcp_connector/connector_tool.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;

TEST(ConnectorRegistry, ToolNamesRouteByExactPrefix) {
    struct Case { std::string_view name; std::optional<ConnectorId> id; };
    const Case cases[] = {
        {"kling_generate_video", ConnectorId::kling},
        {"kling", std::nullopt},
        {"klingx_a", std::nullopt},
        {"Kling_generate_video", std::nullopt},
        {"higgsfield_", ConnectorId::higgsfield},
        {"dreamina_image", ConnectorId::dreamina},
        {"artlist_search", ConnectorId::artlist},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(from_tool_name(c.name), c.id) << c.name;
    EXPECT_TRUE(owns_tool(ConnectorId::runway, "runway_anything"));
    EXPECT_FALSE(owns_tool(ConnectorId::runway, "runwaygenerate"));
    EXPECT_FALSE(owns_tool(ConnectorId::runway, "kling_x"));
}

TEST(ConnectorRegistry, KeysLabelsAndJsonFormAgree) {
    for (const auto id : all_connectors) {
        const auto k = key(id);
        const auto l = label(id);
        ASSERT_EQ(k.size(), l.size()) << k;
        EXPECT_EQ(char(l[0] - 'A' + 'a'), k[0]);
        EXPECT_EQ(l.substr(1), k.substr(1));
        EXPECT_EQ(tavik::json::to_text(id).value(), "\"" + std::string(k) + "\"");
    }
    EXPECT_EQ(tavik::json::from_text<ConnectorId>("\"dreamina\"").value(), ConnectorId::dreamina);
    EXPECT_FALSE(tavik::json::from_text<ConnectorId>("\"Dreamina\"").has_value());
    EXPECT_EQ(scopes(ConnectorId::dreamina), "");
    EXPECT_EQ(scopes(ConnectorId::kling), "generation.create generation.read account.credit.read");
}

TEST(ConnectorRegistry, DescribeWordsEachFailure) {
    EXPECT_EQ(describe(ConnectorId::runway, McpError::unauthorized()),
              "Runway sign-in expired \u2014 connect again (Preferences \u203a Models \u203a Connectors)");
    EXPECT_EQ(describe(ConnectorId::kling, McpError::session_expired()), "Kling session ended; retry");
    EXPECT_EQ(describe(ConnectorId::magnific, McpError::failed("HTTP 500: {\"a\":1}")),
              "Magnific: HTTP 500: {\"a\":1}");
    EXPECT_EQ(describe(ConnectorId::artlist, McpError::rpc("tools/call: error")), "Artlist: tools/call: error");
}

TEST(ConnectorTool, ProviderEntriesBecomePrefixedTools) {
    const json schema = {{"type", "object"}, {"properties", {{"prompt", {{"type", "string"}}}}}};
    const json empty_schema = {{"type", "object"}, {"properties", json::object()}};
    struct Case { json entry; std::optional<ConnectorTool> tool; };
    const Case cases[] = {
        {{{"name", "generate_image"}, {"description", "D"}, {"inputSchema", schema}, {"title", "T"}},
         ConnectorTool{"higgsfield_generate_image", "[Higgsfield] D", schema}},
        {{{"name", "a"}}, ConnectorTool{"higgsfield_a", "[Higgsfield] ", empty_schema}},
        {{{"name", "a"}, {"inputSchema", nullptr}, {"description", 3}},
         ConnectorTool{"higgsfield_a", "[Higgsfield] ", nullptr}},
        {{{"name", 7}, {"description", "D"}}, std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(prefixed_tool(ConnectorId::higgsfield, c.entry), c.tool) << c.entry.dump();
}

TEST(ConnectorTool, JsonFormUsesSnakeCaseSchemaAndRequiresEveryMember) {
    const ConnectorTool tool{"kling_x", "[Kling] d", nullptr};
    EXPECT_EQ(tavik::json::to_text(tool).value(), R"({"name":"kling_x","description":"[Kling] d","input_schema":null})");
    EXPECT_EQ(tavik::json::from_text<ConnectorTool>(R"({"name":"kling_x","description":"[Kling] d","input_schema":null})")
                  .value(),
              tool);
    EXPECT_FALSE(tavik::json::from_text<ConnectorTool>(R"({"name":"kling_x","description":"d"})").has_value());
}

}  // namespace
}  // namespace tavik::mcp_connector
