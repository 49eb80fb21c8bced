// The prompt node commands (list, change, delete on the server) and the
// listing of the project's local prompt assets.

#include "creative_assets/prompt_assets.hpp"

#include "src/commands/creative_assets/creative_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using test::json_reply;
using state::local_project_repository::CatalogProjectOwnership;

class PromptCommands : public CreativeFixture {
public:
    std::string update(const std::string& node, json patch) {
        return call("prompt_node_update",
                    {{"request", {{"expectedProjectId", expected()}, {"nodeId", node}, {"patch", patch}}}});
    }
    std::string remove(const std::string& node) {
        return call("prompt_node_delete", {{"request", {{"expectedProjectId", expected()}, {"nodeId", node}}}});
    }
    // Runs SQL on the catalogue with the sqlite3 program.
    std::string sql(const std::string& statement) {
        auto out = test::shell_output("sqlite3 " + test::shell_quote((scratch_.path() / "data" / "projects.sqlite3").string()) +
                                      " " + test::shell_quote(statement) + " 2>&1");
        return out.value_or("<sqlite3 failed>");
    }
};

TEST_F(PromptCommands, NodeIdsAreCheckedBeforeTheProjectAndTheServer) {
    for (const std::string& bad : {std::string(257, 'n'), std::string(), std::string("-n"), std::string(".n"),
                                  std::string(":n"), std::string("_n"), std::string("n/1"), std::string("n 1"),
                                  std::string("n\xC3\xA9")}) {
        EXPECT_EQ(call("prompt_node_update", {{"request", {{"expectedProjectId", "not-a-uuid"}, {"nodeId", bad}, {"patch", 1}}}}),
                  error("prompt node ID must be a safe stable ID"))
            << bad;
        EXPECT_EQ(remove(bad), error("prompt node ID must be a safe stable ID"));
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(update(std::string(256, 'n'), 1), ok({{"id", std::string(256, 'n')}, {"patch", 1}}));
}

TEST_F(PromptCommands, NodesAreReadAndChangedUnderTheServerProject) {
    EXPECT_EQ(call("prompt_node_list", {{"expectedProjectId", expected()}}), ok(json::array({{{"id", "n1"}, {"project", "srv-p1"}}})));
    EXPECT_EQ(update("n1", nullptr), ok({{"id", "n1"}, {"patch", nullptr}}));
    EXPECT_EQ(last_body(), "null");
    EXPECT_EQ(remove("n1"), "json:null");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v0/collab/projects/srv-p1/prompt-nodes",
                                                "PATCH /v0/collab/projects/srv-p1/prompt-nodes/n1",
                                                "DELETE /v0/collab/projects/srv-p1/prompt-nodes/n1"}));
    EXPECT_EQ(call("prompt_node_list", {{"expectedProjectId", "11111111-2222-4333-8444-555555555555"}}),
              error("active Project changed while Production Tracking was running"));
    const std::string array_form =
        call("prompt_node_delete", {{"request", json::array({expected(), "n2"})}});
    EXPECT_EQ(array_form, "json:null");
    const std::string extra =
        call("prompt_node_delete", {{"request", {{"expectedProjectId", expected()}, {"nodeId", "n"}, {"x", 1}}}});
    EXPECT_EQ(extra.rfind("error:", 0), 0u) << extra;
}

TEST_F(PromptCommands, ServerFailuresAndProjectSwitchesAreTexts) {
    stand_in_.script("PATCH", "/v0/collab/projects/{}/prompt-nodes/{}", {{500, "down", "text/plain"}});
    EXPECT_EQ(update("n1", 1), error("unexpected status 500: down"));
    stand_in_.add_route("DELETE", "/v0/collab/projects/{}/prompt-nodes/{}", [this](const test::HttpRequest&) {
        switch_project();
        return json_reply(200, {{"deleted", true}});
    });
    EXPECT_EQ(remove("n1"), error("active Project changed while Production Tracking was running"));
}

TEST_F(PromptCommands, ATeamProjectsNodesLiveUnderItsOwnId) {
    const auto team = open_project(*state_, "team", "Team Cut", CatalogProjectOwnership::team("t1"));
    stand_in_.clear_requests();
    EXPECT_EQ(call("prompt_node_list", {{"expectedProjectId", team.to_string()}}),
              ok(json::array({{{"id", "n1"}, {"project", team.to_string()}}})));
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /v0/collab/projects/" + team.to_string() + "/prompt-nodes"});
}

TEST_F(PromptCommands, PromptAssetsAreListedNewestFirstThenById) {
    EXPECT_EQ(call("prompt_asset_list", {{"expectedProjectId", expected()}}), "json:[]");
    const std::string project = expected();
    EXPECT_EQ(sql("INSERT INTO prompt_assets VALUES "
                  "('00000000-0000-4000-8000-00000000000b','" + project + "',NULL,'B','text b','text','t0','t2',NULL,NULL,NULL),"
                  "('00000000-0000-4000-8000-00000000000a','" + project + "',NULL,'A','text a','guide','t0','t2','me','task1','media1'),"
                  "('00000000-0000-4000-8000-00000000000c','" + project + "',NULL,'C','text c','text','t0','t1',NULL,NULL,NULL);"),
              "");
    const std::string listed = call("prompt_asset_list", {{"expectedProjectId", expected()}});
    ASSERT_EQ(listed.rfind("json:", 0), 0u) << listed;
    const json rows = json::parse(listed.substr(5));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["name"], "A");
    EXPECT_EQ(rows[1]["name"], "B");
    EXPECT_EQ(rows[2]["name"], "C");
    EXPECT_EQ(listed.substr(5, listed.find(',') - 5), R"([{"id":"00000000-0000-4000-8000-00000000000a")");
    EXPECT_EQ(rows[0]["sourceTaskId"], "task1");
    EXPECT_EQ(rows[0]["folderId"], nullptr);
    EXPECT_EQ(call("prompt_asset_list", {{"expectedProjectId", "x"}}), error("expected Project ID is invalid"));
}

}  // namespace
}  // namespace tavik::commands::testing
