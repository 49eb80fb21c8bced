#include "commands/prompt_assets/prompt_assets.hpp"

#include "src/commands/creative_assets/linked_project_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using test::json_reply;

class PromptNodeCreate : public LinkedProjectFixture {
public:
    void SetUp() override { start(&prompt_assets::register_commands); }
    std::string create(nlohmann::json node, std::optional<std::string> expected = std::nullopt) {
        return call("prompt_node_create",
                    {{"request", {{"expectedProjectId", expected.value_or(project_id_.to_string())}, {"node", node}}}});
    }
    std::vector<test::HttpRequest> posts() const {
        return stand_in_.recorded("POST", "/v0/collab/projects/srv-p1/prompt-nodes");
    }
};

TEST_F(PromptNodeCreate, TheNodeGoesUnchangedToTheWindowsServerProject) {
    stand_in_.script("POST", "/v0/collab/projects/{}/prompt-nodes",
                     {json_reply(200, {{"id", "n1"}}), {200, "  \n"}, json_reply(200, {{"id", "n3"}})});
    EXPECT_EQ(create({{"kind", "style"}, {"text", "noir"}}), R"(json:{"id":"n1"})");
    EXPECT_EQ(create(nullptr), "json:null");
    EXPECT_EQ(create({1, "two"}), R"(json:{"id":"n3"})");
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, R"({"kind":"style","text":"noir"})");
    EXPECT_EQ(sent[1].body, "null");
    EXPECT_EQ(sent[2].body, R"([1,"two"])");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-a");
}

TEST_F(PromptNodeCreate, TheRequestMustNameTheOpenProjectBeforeAndAfter) {
    EXPECT_EQ(create({}, "not-a-uuid"), error("expected Project ID is invalid"));
    EXPECT_EQ(create({}, "11111111-2222-4333-8444-555555555555"),
              error("active Project changed while Production Tracking was running"));
    const std::string extra = call(
        "prompt_node_create", {{"request", {{"expectedProjectId", project_id_.to_string()}, {"node", 1}, {"x", 2}}}});
    EXPECT_EQ(extra.rfind("error:", 0), 0u);
    EXPECT_NE(extra.find("x"), std::string::npos) << extra;
    // The two-value array form is the record too.
    stand_in_.script("POST", "/v0/collab/projects/{}/prompt-nodes", {json_reply(200, {{"id", "a"}})});
    EXPECT_EQ(call("prompt_node_create", {{"request", nlohmann::json::array({project_id_.to_string(), "n"})}}), R"(json:{"id":"a"})");
    ASSERT_EQ(posts().size(), 1u);

    stand_in_.add_route("POST", "/v0/collab/projects/{}/prompt-nodes", [this](const test::HttpRequest&) {
        switch_project();
        return json_reply(200, {{"id", "late"}});
    });
    EXPECT_EQ(create({{"k", 1}}), error("active Project changed while Production Tracking was running"));
    EXPECT_EQ(posts().size(), 2u);  // created on the server all the same
}

}  // namespace
}  // namespace tavik::commands::testing
