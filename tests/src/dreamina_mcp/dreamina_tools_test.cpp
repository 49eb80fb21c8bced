#include "dreamina_mcp/dreamina_tools.hpp"

#include <filesystem>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::dreamina {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;
using nlohmann::json;
using test::read_text;
using test::write_text;

TEST(DreaminaPushValue, WritesScalarsOnly) {
    struct Case { json value; std::vector<std::string> want; };
    const Case cases[] = {
        {"16:9", {"--x=16:9"}}, {"", {}},         {7, {"--x=7"}},           {-3, {"--x=-3"}},
        {2.0, {"--x=2"}},       {0.25, {"--x=0.25"}}, {1e-7, {"--x=0.0000001"}}, {true, {"--x=true"}},
        {false, {"--x=false"}}, {nullptr, {}},     {json::array({1}), {}},  {json::object(), {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list;
        push_value(list, "x", c.value);
        EXPECT_EQ(list, c.want) << c.value.dump();
    }
}

TEST(DreaminaRequestSignature, IgnoresThePromptAndTheApproval) {
    const json a = json::parse(R"({"model":"t2i/m","prompt":"cat","get_cost":true,"client_context":"c","aspect_ratio":"1:1"})");
    const json b = json::parse(R"({"aspect_ratio":"1:1","prompt":"dog","approval_id":"x","model":"t2i/m"})");
    EXPECT_EQ(*request_signature(a), R"({"aspect_ratio":"1:1","model":"t2i/m"})");
    EXPECT_EQ(request_signature(a), request_signature(b));
    EXPECT_EQ(request_signature(json::array()).error(), "Dreamina generation params must be an object");
}

class DreaminaToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fixtures_);
        forget_account(*runtime());
        runtime()->catalogue_cache.clear();
        runtime()->canvas_id = "canvas-1";
        answer("version", {{"distribution", "global"}});
        answer("list", json::parse(R"({"items":[{"model":"m1","modes":[
            {"name":"t2i","flags":[{"flag":"--ratio","values":["1:1"]},{"flag":"--quality","values":["hd"]}]},
            {"name":"t2v","flags":[{"flag":"--duration"}]}]}]})"));
        answer("image", {{"node", {{"nodeId", "n-1"}}}});
        answer("video", {{"node", {{"nodeId", "v-1"}}}});
        answer("quote", {{"totalMaxCredits", 12}});
        answer("confirm", {{"creditConfirmationToken", "tok"}});
        answer("run", {{"items", {{{"state", "queued"}}}}});
    }
    void TearDown() override {
        forget_account(*runtime());
        runtime()->catalogue_cache.clear();
    }
    void answer(const std::string& name, const json& data) {
        write_text(fixtures_ / (name + ".stdout"), json{{"ok", true}, {"data", data}}.dump());
    }
    std::expected<json, std::string> call(const std::string& name, json arguments) {
        return runtime::block_on(call_tool(name, std::move(arguments)));
    }
    // The argument lists of the runs named `name`, oldest first.
    std::vector<std::vector<std::string>> runs(const std::string& name) const {
        std::vector<std::vector<std::string>> found;
        std::istringstream log(read_text(fixtures_ / "calls.log"));
        for (std::string line; std::getline(log, line);) {
            const json call = json::parse(line);
            if (call["name"] == name) found.push_back(call["argv"].get<std::vector<std::string>>());
        }
        return found;
    }
    static json image_request(const char* prompt = "a cat") {
        return json{{"model", "t2i/m1"}, {"prompt", prompt}, {"aspect_ratio", "1:1"}, {"quality", "hd"}, {"seed", 4},
                    {"client_context", "card-1"}};
    }
    std::string quote_id(const char* tool, json request) {
        request["get_cost"] = true;
        auto quoted = call(tool, {{"params", request}});
        EXPECT_TRUE(quoted) << quoted.error();
        return quoted ? (*quoted)["approval_id"].get<std::string>() : "";
    }

    test::ScratchDir scratch_{"dreamina-tools"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    test::ScopedEnv state_env_{"TAVIK_DREAMINA_STATE_DIR", (scratch_.path() / "state").string()};
};

TEST_F(DreaminaToolsTest, AQuoteThenASubmitRunsTheApprovedNodeWithTheNewPrompt) {
    json request = image_request();
    request["get_cost"] = true;
    auto quoted = call("generate_image", request);  // members at the top level, no "params"
    ASSERT_TRUE(quoted) << quoted.error();
    EXPECT_EQ((*quoted)["cost"], json({{"credits", 12}}));
    EXPECT_EQ((*quoted)["adjustments"], json::object());
    const std::string approval = (*quoted)["approval_id"];
    const auto saved = runs("image");
    ASSERT_EQ(saved.size(), 1u);
    const std::vector<std::string> head(saved[0].begin() + 5, saved[0].begin() + 9);
    EXPECT_EQ(head, (std::vector<std::string>{"node", "create", "image", "--project-id=canvas-1"}));
    EXPECT_THAT(saved[0], Contains("--title=Generate Image"));
    EXPECT_THAT(saved[0], Contains("--mode=t2i"));
    EXPECT_THAT(saved[0], Contains("--model=m1"));
    EXPECT_THAT(saved[0], Contains("--ratio=1:1"));
    EXPECT_THAT(saved[0], Contains("--quality=hd"));
    EXPECT_THAT(saved[0], Not(Contains("--seed=4")));  // not a flag the model lists
    EXPECT_EQ(runs("quote")[0].back(), "--node-id=n-1");

    json later = image_request("a dog");
    later["approval_id"] = approval;
    auto submitted = call("generate_image", {{"params", later}});
    ASSERT_TRUE(submitted) << submitted.error();
    EXPECT_EQ((*submitted)["generation"], json::parse(R"({"results":{"rawUrl":null},"status":"queued"})"));
    EXPECT_EQ((*submitted)["poll_after_seconds"], 2);
    const std::string submit_id = (*submitted)["results"][0]["id"];
    ASSERT_EQ(runs("image").size(), 2u);
    EXPECT_THAT(runs("image")[1], Contains("--prompt=a dog"));
    EXPECT_THAT(runs("image")[1], Contains("--node-id=n-1"));
    EXPECT_THAT(runs("image")[1], Contains("edit"));
    EXPECT_THAT(runs("confirm")[0], Contains("--credit-ceiling=12"));
    EXPECT_THAT(runs("run")[0], Contains("--submit-id=" + submit_id));
    EXPECT_THAT(runs("run")[0], Contains("--credit-token=tok"));

    // Used once.
    EXPECT_EQ(call("generate_image", {{"params", later}}).error(),
              "The Dreamina quote expired. Wait for a fresh quote, then run again.");
}

TEST_F(DreaminaToolsTest, AChangedSettingOrKindSpendsTheApproval) {
    const std::string changed = "The Dreamina settings changed after the quote. Wait for a fresh quote, then run again.";
    const std::string expired = "The Dreamina quote expired. Wait for a fresh quote, then run again.";
    for (const auto& [member, value] : {std::pair{"aspect_ratio", json("16:9")}, std::pair{"quality", json("sd")},
                                        std::pair{"model", json("t2i/m2")}}) {
        json later = image_request();
        later["approval_id"] = quote_id("generate_image", image_request());
        later[member] = value;
        EXPECT_EQ(call("generate_image", {{"params", later}}).error(), changed) << member;
        later[member] = image_request()[member];
        EXPECT_EQ(call("generate_image", {{"params", later}}).error(), expired) << member;
    }
    json later = image_request();
    later["approval_id"] = quote_id("generate_image", image_request());
    EXPECT_EQ(call("generate_video", {{"params", later}}).error(), changed);
    EXPECT_TRUE(runs("run").empty());
}

TEST_F(DreaminaToolsTest, OneCardKeepsItsNodePerKind) {
    quote_id("generate_image", image_request());
    quote_id("generate_image", image_request("again"));
    auto saved = runs("image");
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1][6], "edit");
    EXPECT_THAT(saved[1], Contains("--node-id=n-1"));
    EXPECT_THAT(saved[1], Not(Contains("--title=Generate Image")));

    json video{{"model", "t2v/m1"}, {"prompt", "waves"}, {"duration", 5}, {"client_context", "card-1"}};
    quote_id("generate_video", video);
    ASSERT_EQ(runs("video").size(), 1u);
    EXPECT_EQ(runs("video")[0][6], "create");
    EXPECT_THAT(runs("video")[0], Contains("--title=Generate Video"));
    EXPECT_THAT(runs("video")[0], Contains("--duration=5"));
    EXPECT_EQ(runtime()->draft_nodes["card-1"].node_id, "v-1");
}

TEST_F(DreaminaToolsTest, RefusesBadRequestsBeforeSavingADraft) {
    struct Case { const char* tool; json params; std::string message; };
    const Case cases[] = {
        {"generate_image", {{"model", "t2i/m1"}, {"prompt", "p"}, {"get_cost", true}}, "Dreamina needs client_context"},
        {"generate_image", {{"model", "t2i/"}, {"prompt", "p"}, {"get_cost", true}, {"client_context", "c"}},
         "t2i/ is not a Dreamina image model"},
        {"generate_image", {{"model", "t2v/m1"}, {"prompt", "p"}, {"get_cost", true}, {"client_context", "c"}},
         "t2v/m1 is not a Dreamina image model"},
        {"generate_image", {{"model", "t2i/m1"}, {"prompt", " "}, {"get_cost", true}, {"client_context", "c"}},
         "Dreamina needs prompt"},
        {"generate_video", {{"get_cost", true}, {"client_context", "c"}, {"model", "t2v/m1"}, {"prompt", "p"},
                            {"medias", json::array({{{"role", "image_references"}}})}},
         "Dreamina needs value"},
        {"generate_image", {{"prompt", "p"}}, "Dreamina needs approval_id"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.tool, {{"params", c.params}}).error(), c.message) << c.params.dump();
    EXPECT_TRUE(runs("image").empty());
    EXPECT_TRUE(runs("video").empty());

    answer("quote", {{"totalMaxCredits", 12.0}});
    json request = image_request();
    request["get_cost"] = true;
    EXPECT_EQ(call("generate_image", request).error(), "Dreamina returned no credit quote");
    EXPECT_TRUE(runtime()->approvals.empty());
    answer("image", json::object());
    request["client_context"] = "card-2";
    EXPECT_EQ(call("generate_image", request).error(), "Dreamina saved the draft but returned no node ID");
}

TEST_F(DreaminaToolsTest, ListsModelsAndNamesUnknownTools) {
    auto both = call("models_explore", {{"type", 3}});
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ((*both)["has_more"], false);
    ASSERT_EQ((*both)["items"].size(), 2u);
    EXPECT_EQ((*both)["items"][0]["id"], "t2i/m1");
    EXPECT_EQ((*both)["items"][1]["id"], "t2v/m1");
    EXPECT_EQ((*call("models_explore", {{"type", "video"}}))["items"].size(), 1u);
    EXPECT_EQ(call("models_explore", {{"type", "audio"}}).error(), "Dreamina model type must be image or video");
    EXPECT_EQ(call("Logout", json::object()).error(), "Unknown Dreamina tool: Logout");
    EXPECT_EQ(call("", json::object()).error(), "Unknown Dreamina tool: ");
}

}  // namespace
}  // namespace tavik::dreamina
