// The model search's pure steps: reading a listing, turning listed models
// into entries and ranking them against the agent's words.
#include "mcp_connector/broker.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mcp_connector::broker {
namespace {

using nlohmann::json;

json broker_model(std::string id, std::string connector, std::string name, std::string maker = "") {
    return {{"model_id", connector + ":" + id}, {"name", name}, {"maker", maker}, {"connector", connector}};
}

TEST(ConnectorBroker, EntriesKeepOnlyModelsWithAnIdAndARealAspectRatio) {
    const json full = {{"id", "pro"},
                       {"name", "Pro Video"},
                       {"provider_name", "Kuaishou"},
                       {"aspect_ratios", {"auto", "16:9", 3, "9:16"}},
                       {"parameters", {{{"name", "duration"}}, {{"label", "x"}}, {{"name", "seed"}}}}};
    EXPECT_EQ(entry(ConnectorId::kling, "video", full), (json{{"model_id", "kling:pro"},
                                                              {"name", "Pro Video"},
                                                              {"maker", "Kuaishou"},
                                                              {"connector", "kling"},
                                                              {"kind", "video"},
                                                              {"aspect_ratios", {"16:9", "9:16"}},
                                                              {"settings", {"duration", "seed"}}}));
    const json unnamed = {{"id", "m"}, {"aspect_ratios", {"1:1"}}, {"parameters", "none"}};
    const auto listed = entry(ConnectorId::runway, "image", unnamed);
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["name"], "m");
    EXPECT_EQ((*listed)["maker"], "");
    EXPECT_EQ((*listed)["settings"], json::array());
    EXPECT_FALSE(entry(ConnectorId::kling, "image", {{"id", "a"}, {"aspect_ratios", {"auto"}}}));
    EXPECT_FALSE(entry(ConnectorId::kling, "image", {{"id", 1}, {"aspect_ratios", {"1:1"}}}));
    EXPECT_FALSE(entry(ConnectorId::kling, "image", {{"id", "a"}}));
}

TEST(ConnectorBroker, ListingsComeFromStructuredItemsElseTheFirstTextLineWithItems) {
    ToolReply structured{.text = "", .structured = json{{"items", {{{"id", "a"}}}}}, .is_error = false};
    EXPECT_EQ(listed_items(structured), (std::vector<json>{{{"id", "a"}}}));
    ToolReply text{.text = "Here are the models:\n  {\"count\":1}\n {\"items\":[{\"id\":\"b\"}]} \n{\"items\":[]}",
                   .structured = std::nullopt,
                   .is_error = false};
    EXPECT_EQ(listed_items(text), (std::vector<json>{{{"id", "b"}}}));
    ToolReply none{.text = "{broken\nno list", .structured = json{{"items", "x"}}, .is_error = false};
    EXPECT_TRUE(listed_items(none).empty());
}

TEST(ConnectorBroker, RankCountsQueryWordsAndKeepsCandidateOrderOnTies) {
    const std::vector<json> candidates = {
        broker_model("img", "kling", "Kling Image"), broker_model("v1", "kling", "Kling Video"),
        broker_model("gen4", "runway", "Gen-4 Video"), broker_model("flux", "magnific", "Flux"),
        broker_model("v2", "kling", "Kling Video 2"), broker_model("v3", "kling", "Kling Video 3"),
        broker_model("v4", "kling", "Kling Video 4"), broker_model("v5", "kling", "Kling Video 5"),
    };
    const auto ranked = rank(candidates, "  KLING video ");
    ASSERT_EQ(ranked.size(), 5u);
    EXPECT_EQ(ranked[0]["model_id"], "kling:v1");
    EXPECT_EQ(ranked[1]["model_id"], "kling:v2");
    EXPECT_EQ(ranked[4]["model_id"], "kling:v5");
    // One word each: candidate order stays.
    const auto ones = rank({candidates[0], candidates[2], candidates[3]}, "kling video");
    ASSERT_EQ(ones.size(), 2u);
    EXPECT_EQ(ones[0]["model_id"], "kling:img");
    EXPECT_EQ(ones[1]["model_id"], "runway:gen4");
    const auto runway = rank(candidates, "gen-4");
    ASSERT_EQ(runway.size(), 1u);
    EXPECT_EQ(runway[0]["model_id"], "runway:gen4");
    const auto all = rank(candidates, " ");
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0]["model_id"], "kling:img");
    EXPECT_EQ(all[3]["model_id"], "magnific:flux");
    // A quote of the match text is part of it: "kling: matches every Kling id.
    for (const auto& found : rank(candidates, "\"kling:")) EXPECT_EQ(found["connector"], "kling");
    EXPECT_TRUE(rank(candidates, "nothing").empty());
}

TEST(ConnectorBroker, SearchWithNothingSignedInAnswersAnEmptyResult) {
    test::ScratchDir scratch("connector-broker");
    test::ScopedEnv config("XDG_CONFIG_HOME", scratch.path().string());
    EXPECT_EQ(runtime::block_on(search(json::object())),
              (json{{"models", json::array()}, {"limit", 5}, {"unavailable", json::array()}}));
    const json result = runtime::block_on(search(json{{"kind", "VIDEO"}, {"connector", "artlist"}}));
    EXPECT_EQ(result, (json{{"models", json::array()}, {"limit", 5}, {"unavailable", json::array()}}));
    const ConnectorTool tool = definition();
    EXPECT_EQ(tool.name, "connector_models_search");
    EXPECT_EQ(tool.input_schema["properties"]["connector"]["enum"],
              (json{"higgsfield", "magnific", "runway", "kling", "dreamina"}));
    EXPECT_TRUE(tool.description.find("at most 5 models") != std::string::npos);
}

}  // namespace
}  // namespace tavik::mcp_connector::broker
