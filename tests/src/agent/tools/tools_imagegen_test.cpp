// The still-image proposal: the card the chat shows for the user to start,
// the refusals read before any card, and the providers that get no card.

#include "agent/tools/tools_imagegen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "local_agent/local_provider.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"

namespace tavik::commands::agent_tools::tools_imagegen {
namespace {

using nlohmann::json;

const json kSizes = {"auto", "1024x1024", "1536x1024", "1024x1536", "2048x2048", "2048x1152", "3840x2160", "2160x3840"};

TEST(ImageProposal, CardsAndRefusals) {
    ipc::testing::FakeApp app;
    auto state = state::app::testing::make_main_state();
    const auto run = [&](std::string args) {
        return runtime::block_on(execute_tool("generate_image", std::move(args), app, state, false));
    };
    const ToolOutcome card = run(R"({"prompt":"  a red door ","size":"1536x1024"})");
    ASSERT_FALSE(card.is_error) << card.result;
    EXPECT_EQ(json::parse(card.result),
              (json{{"acknowledged", true}, {"awaiting", "user_accept"}, {"message", std::string(kCardMessage)},
                    {"model", "local:codex:gpt-image-2.6-sunburst"}, {"prompt", "  a red door "},
                    {"size", "1536x1024"}, {"sizes", kSizes}}));
    EXPECT_EQ(json::parse(run(R"(["a cat"])").result)["size"], "auto") << "no size, no size check";

    const std::string sizes_message =
        "generate_image: size must be one of auto, 1024x1024, 1536x1024, 1024x1536, 2048x2048, 2048x1152, "
        "3840x2160, 2160x3840";
    struct Case {
        std::string args;
        std::string error;
    };
    const std::vector<Case> refused = {
        {R"({"prompt":" \t\n"})", "generate_image: prompt is empty"},
        {R"({"prompt":"a cat","size":"1024X1024"})", sizes_message},
        {R"({"size":"auto"})", "invalid args for generate_image: missing field `prompt`"},
    };
    for (const Case& c : refused) {
        const ToolOutcome outcome = run(c.args);
        EXPECT_TRUE(outcome.is_error) << c.args;
        const std::string error = json::parse(outcome.result)["error"];
        EXPECT_TRUE(error.starts_with(c.error)) << c.args << ": " << error;
        EXPECT_FALSE(json::parse(outcome.result).contains("code")) << c.args;
    }
}

TEST(ImageProposal, ProvidersWithoutACard) {
    EXPECT_EQ(json::parse(proposal_json("x", "2048x2048", local_agent::LocalProvider::Claude)),
              (json{{"acknowledged", false}, {"error", "Agent tool rejected: a Claude subscription does not render stills"}}));
    EXPECT_EQ(json::parse(proposal_json("x", std::nullopt, local_agent::LocalProvider::Gemini)),
              (json{{"acknowledged", false}, {"error", std::string(kGeminiRefusal)}}));
    EXPECT_EQ(json::parse(proposal_json("x", "2048x2048", local_agent::LocalProvider::Codex))["size"], "2048x2048");
    EXPECT_EQ(json::parse(proposal_json("x", "9x9", std::nullopt))["size"], "auto");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_imagegen
