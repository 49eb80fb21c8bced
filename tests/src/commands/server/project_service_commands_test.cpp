#include "commands/server/project_service_commands.hpp"

#include <mutex>

#include "src/commands/server/server_command_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using test::json_reply;

// The record as the page receives it: its fields in declaration order.
std::string shown(const std::string& id) {
    return R"(json:{"project_id":")" + id +
           R"(","name":"N","tavik_source":"s","metadata":null,"created_at":"c","updated_at":"u"})";
}

nlohmann::json record(const std::string& id) {
    return {{"project_id", id}, {"name", "N"},          {"tavik_source", "s"},
            {"metadata", nullptr}, {"created_at", "c"}, {"updated_at", "u"}};
}

class ProjectServiceCommands : public ServerCommandFixture {
protected:
    void SetUp() override {
        start(&register_project_service_commands);
        sign_in();
    }
};

TEST_F(ProjectServiceCommands, ProjectRecordsRoundTripThroughTheDispatcher) {
    stand_in_.script("GET", "/v0/projects", {json_reply(200, nlohmann::json::array())});
    EXPECT_EQ(call("server_list_projects"), "json:[]");
    stand_in_.script("GET", "/v0/projects/{}", {json_reply(200, record("p 1")), json_reply(403, "x")});
    EXPECT_EQ(call("server_get_project", {{"projectId", "p 1"}}), shown("p 1"));
    EXPECT_EQ(call("server_get_project", {{"projectId", "p 1"}}), error("unauthorized (check API token)"));
    EXPECT_EQ(requests("GET", "/v0/projects/p 1")[0].target, "/v0/projects/p%201");

    stand_in_.script("POST", "/v0/projects", {json_reply(201, record("p2"))});
    EXPECT_EQ(call("server_create_project", {{"name", "N"}, {"tavikSource", "s"}}),
              error("unexpected status 201: " + record("p2").dump()));
    EXPECT_EQ(requests("POST", "/v0/projects").back().body, R"({"name":"N","tavik_source":"s"})");
    EXPECT_EQ(call("server_create_project", {{"name", "N"}}).rfind("error:", 0), 0u);

    stand_in_.script("PUT", "/v0/projects/{}", {json_reply(200, record("p2"))});
    EXPECT_EQ(call("server_update_project", {{"projectId", "p2"}, {"metadata", nullptr}}), shown("p2"));
    EXPECT_EQ(requests("PUT", "/v0/projects/p2")[0].body, "{}");

    stand_in_.script("DELETE", "/v0/projects/{}", {json_reply(204, ""), json_reply(401, "who")});
    EXPECT_EQ(call("server_delete_project", {{"projectId", "p2"}}), "json:null");
    EXPECT_EQ(call("server_delete_project", {{"projectId", "p2"}}), error("unexpected status 401: \"who\""));
}

TEST_F(ProjectServiceCommands, ChannelCommandsSendTheirRoutesAndBodies) {
    // A server of its own that answers every path with the target it saw.
    std::mutex seen_mutex;
    std::vector<test::HttpRequest> seen;
    stand_in_.http().fallback([&](const test::HttpRequest& request) -> std::optional<test::HttpReply> {
        {
            std::lock_guard lock(seen_mutex);
            seen.push_back(request);
        }
        if (request.method == "DELETE") return json_reply(204, "");
        return json_reply(200, {{"target", request.target}});
    });
    const std::string base = "/v0/collab/projects/p1/channels/";
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string method;
        std::string target;
        std::string body;
    };
    const std::vector<Case> cases{
        {"server_list_channels", {{"projectId", "p1"}}, "GET", "/v0/collab/projects/p1/channels", ""},
        {"server_list_channel_messages", {{"projectId", "p1"}, {"channel", "shot/1?"}, {"query", ""}}, "GET",
         base + "shot%2F1%3F/messages", ""},
        {"server_list_channel_messages", {{"projectId", "p1"}, {"channel", "general"}, {"query", "limit=50&cursor=a%20b"}},
         "GET", base + "general/messages?limit=50&cursor=a%20b", ""},
        {"server_post_channel_message", {{"projectId", "p1"}, {"channel", "general"}, {"body", {"just", "an array"}}},
         "POST", base + "general/messages", R"(["just","an array"])"},
        {"server_edit_channel_message",
         {{"projectId", "p1"}, {"channel", "general"}, {"messageId", "m#1"}, {"body", "new"}}, "PATCH",
         base + "general/messages/m%231", R"({"body":"new"})"},
        {"server_set_channel_message_reaction",
         {{"projectId", "p1"}, {"channel", "general"}, {"messageId", "m1"}, {"emoji", "+1"}, {"active", false}}, "PUT",
         base + "general/messages/m1/reaction", R"({"active":false,"emoji":"+1"})"},
        {"server_mark_channel_read", {{"projectId", "p1"}, {"channel", "canvas:w:n"}, {"lastReadAt", "t"}}, "POST",
         base + "canvas%3Aw%3An/read", R"({"last_read_at":"t"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        {
            std::lock_guard lock(seen_mutex);
            seen.clear();
        }
        EXPECT_EQ(call(c.command, c.args), answered({{"target", c.target}}));
        std::lock_guard lock(seen_mutex);
        const auto sent = seen;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].body, c.body);
    }
    EXPECT_EQ(call("server_delete_channel_message", {{"projectId", "p1"}, {"channel", "g"}, {"messageId", "m1"}}),
              "json:null");
}

TEST_F(ProjectServiceCommands, PromptServicesSendOnlyWhatWasGiven) {
    stand_in_.script("POST", "/v0/prompt/enhance",
                     {json_reply(200, {{"prompt", "better"}, {"guide", "g"}, {"absorbed_skill_ids", {"s1"}}}),
                      json_reply(200, {{"prompt", "x"}})});
    EXPECT_EQ(call("server_enhance_prompt",
                   {{"prompt", "cat"}, {"task", "image"}, {"model", "m"}, {"lang", "en"}, {"skills", nlohmann::json::array()},
                    {"creativeAssets", {{{"id", "a"}, {"deep", {1, 2}}}}}, {"attachments", nullptr}}),
              R"(json:{"prompt":"better","guide":"g","absorbed_skill_ids":["s1"]})");
    const auto body = nlohmann::json::parse(requests("POST", "/v0/prompt/enhance")[0].body);
    EXPECT_FALSE(body.contains("skills"));
    EXPECT_FALSE(body.contains("attachments"));
    EXPECT_EQ(body["creative_assets"], (nlohmann::json{{{"id", "a"}, {"deep", {1, 2}}}}));
    EXPECT_EQ(call("server_enhance_prompt", {{"prompt", "cat"}, {"task", "image"}, {"model", "m"}, {"lang", "en"}})
                  .rfind("error:\"serialization error: ", 0),
              0u);

    stand_in_.script("POST", "/v0/media/overlay-placement", {json_reply(200, {{"x", 1}}), test::HttpReply{204, ""}});
    EXPECT_EQ(call("server_overlay_placement", {{"frames", nlohmann::json::array()}, {"overlay", nullptr}, {"aspect", "16:9"}}),
              R"(json:{"x":1})");
    EXPECT_EQ(requests("POST", "/v0/media/overlay-placement")[0].body, R"({"frames":[],"overlay":null,"aspect":"16:9"})");
    EXPECT_EQ(call("server_overlay_placement", {{"frames", nlohmann::json::array()}, {"overlay", 1}, {"aspect", "1:1"}}),
              error("unexpected status 204: "));
}

}  // namespace
}  // namespace tavik::commands::testing
