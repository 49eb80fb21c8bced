// What the hosted agent is told of the web tools, and which of them a turn
// offers: only those the page names.

#include "agent/tools/web_tool_definitions.hpp"

#include <gtest/gtest.h>

#include "commands/agent_chat/agent_turn_commands.hpp"
#include "server/agent_chat.hpp"

namespace tavik::commands::agent_tools::web {
namespace {

TEST(WebToolDefinitions, TwoToolsWithTheirSchemasAndGuidance) {
    const auto tools = tool_definitions();
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0].name, "web_search");
    EXPECT_EQ(tools[1].name, "web_fetch");
    EXPECT_EQ(tools[1].input_schema.dump(),
              R"({"additionalProperties":false,"properties":{"url":{"format":"uri","type":"string"}},)"
              R"("required":["url"],"type":"object"})");
    const nlohmann::json& search = tools[0].input_schema;
    EXPECT_EQ(search["required"], nlohmann::json::array({"query"}));
    EXPECT_EQ(search["additionalProperties"], false);
    EXPECT_EQ(search["properties"]["limit"].dump(), R"({"maximum":20,"minimum":1,"type":"integer"})");
    EXPECT_EQ(search["properties"]["source"]["enum"], nlohmann::json::array({"web", "youtube_shorts", "tiktok"}));
    EXPECT_EQ(search["properties"]["period"]["enum"], nlohmann::json::array({"today", "week", "month", "year"}));
    EXPECT_EQ(search["properties"]["region"]["description"],
              "youtube_shorts: the viewers' country code (KR, US, JP\u2026); a Korean query defaults to KR, any other "
              "to US.");

    const std::string& text = tools[0].description;
    // The pieces meet as the model must read them.
    for (const char* joint : {"Returns bounded titles, URLs, and snippets. For visual references, start with a focused "
                              "site:pinterest.com search and explore",
                              "Behance, Dribbble, Are.na, editorial/film",
                              "On rejection ('\xEB\xB3\x84\xEB\xA1\x9C'), change",
                              "only when actually opened. With source youtube_shorts or tiktok",
                              "(\"\xEC\xBD\xA9\xED\x8A\xB8\", \"\xEC\x83\x81\xED\x99\xA9\xEA\xB7\xB9\", \"skit\", "
                              "\"pov\"), not only the subject"}) {
        EXPECT_NE(text.find(joint), std::string::npos) << joint;
    }
    EXPECT_TRUE(text.ends_with("import_media a result's url to watch it.")) << text;
    EXPECT_TRUE(tools[1].description.starts_with("Fetch one public HTTP(S) page as bounded plain text"));
}

TEST(WebToolDefinitions, ATurnOffersOnlyTheWebToolsThePageNames) {
    tavik::server::agent::AgentChatStreamRequest request;
    complete_client_tool_definitions(nullptr, request);
    EXPECT_TRUE(request.client_tool_definitions.empty()) << "no client tools named: the page's list stands";

    request.client_tools = std::vector<std::string>{"web_fetch", "create_node"};
    complete_client_tool_definitions(nullptr, request);
    ASSERT_EQ(request.client_tool_definitions.size(), 1u);
    EXPECT_EQ(request.client_tool_definitions[0].name, "web_fetch");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web
