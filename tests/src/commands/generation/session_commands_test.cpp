#include "commands/generation/session_commands.hpp"

#include "src/commands/creative_assets/linked_project_fixture.hpp"

namespace tavik::commands::generation {
namespace {

using test::json_reply;

nlohmann::json session_record(const std::string& id, bool with_source = false) {
    nlohmann::json record = {{"session_id", id},   {"project_id", "srv-p1"}, {"kind", "storyboard"},
                             {"params", {{"n", 1}}}, {"phase", "draft"},       {"artifacts", nlohmann::json::array()},
                             {"created_at", "c"},   {"updated_at", "u"},      {"extra", true}};
    if (with_source) record["source_ref"] = {{"clip", 3}};
    return record;
}
// As the page receives it: declaration order, source_ref always there.
std::string shown_session(const std::string& id, const std::string& source = "null") {
    return R"({"session_id":")" + id + R"(","project_id":"srv-p1","kind":"storyboard","source_ref":)" + source +
           R"(,"params":{"n":1},"phase":"draft","artifacts":[],"created_at":"c","updated_at":"u"})";
}

class SessionCommands : public testing::LinkedProjectFixture {
public:
    void SetUp() override { start(&register_session_commands); }
};

TEST_F(SessionCommands, DirectCallsTakeOnly200AndSendTheGivenKeys) {
    stand_in_.script("GET", "/v0/sessions/{}",
                     {json_reply(200, {{"session", session_record("s?1", true)}, {"tasks", nlohmann::json::array()}}),
                      json_reply(403, "no"), json_reply(200, {{"session", {{"session_id", "s"}}}, {"tasks", {}}})});
    EXPECT_EQ(call("gen_get_session", {{"sessionId", "s?1"}}),
              "json:{\"session\":" + shown_session("s?1", R"({"clip":3})") + ",\"tasks\":[]}");
    EXPECT_EQ(stand_in_.recorded().back().target, "/v0/sessions/s%3F1");
    EXPECT_EQ(call("gen_get_session", {{"sessionId", "s"}}), error("unauthorized (check API token)"));
    EXPECT_EQ(call("gen_get_session", {{"sessionId", "s"}}), error("network error: error decoding response body"));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/sessions/s").size(), 2u);  // no refresh, no second attempt

    stand_in_.script("PATCH", "/v0/sessions/{}",
                     {json_reply(200, session_record("s")), json_reply(200, session_record("s")),
                      json_reply(201, session_record("s"))});
    EXPECT_EQ(call("gen_update_session", {{"sessionId", "s"}, {"artifacts", nullptr}}), "json:" + shown_session("s"));
    EXPECT_EQ(call("gen_update_session", {{"sessionId", "s"}, {"phase", "done"}, {"artifacts", {1}}}),
              "json:" + shown_session("s"));
    const auto patches = stand_in_.recorded("PATCH", "/v0/sessions/s");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0].body, "{}");
    EXPECT_EQ(patches[1].body, R"({"phase":"done","artifacts":[1]})");
    EXPECT_EQ(call("gen_update_session", {{"sessionId", "s"}}).rfind("error:\"unexpected status 201: ", 0), 0u);
}

TEST_F(SessionCommands, AccountBoundCallsBelongToTheWindowsServerProject) {
    EXPECT_EQ(call("gen_list_sessions", {{"projectId", "srv-other"}}),
              error("generation request belongs to a different open project"));
    EXPECT_TRUE(stand_in_.recorded("GET", "/v0/sessions").empty());

    stand_in_.script("GET", "/v0/sessions", {json_reply(200, nlohmann::json::array())});
    EXPECT_EQ(call("gen_list_sessions", {{"projectId", "srv-p1"}}), "json:[]");
    const auto lists = stand_in_.recorded("GET", "/v0/sessions");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].target, "/v0/sessions?project_id=srv-p1");
    EXPECT_EQ(lists[0].header("Authorization"), "Bearer tok-a");

    stand_in_.script("POST", "/v0/sessions", {json_reply(200, session_record("s2")), test::HttpReply{201, "{}"}});
    EXPECT_EQ(call("gen_create_session", {{"projectId", "srv-p1"}, {"kind", "storyboard"}, {"sourceRef", nullptr},
                                          {"params", {{"n", 1}}}}),
              "json:" + shown_session("s2"));
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/sessions")[0].body,
              R"({"project_id":"srv-p1","kind":"storyboard","params":{"n":1}})");
    EXPECT_EQ(call("gen_create_session", {{"projectId", "srv-p1"}, {"kind", "k"}, {"sourceRef", {{"a", 1}}}, {"params", 0}}),
              error("unexpected status 201: {}"));
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/sessions")[1].body,
              R"({"project_id":"srv-p1","kind":"k","source_ref":{"a":1},"params":0})");

    stand_in_.script("DELETE", "/v0/sessions", {json_reply(200, {{"deleted", 3}}), json_reply(200, {{"gone", 1}})});
    EXPECT_EQ(call("gen_delete_sessions_by_project", {{"projectId", "srv-p1"}}), "json:3");
    EXPECT_EQ(call("gen_delete_sessions_by_project", {{"projectId", "srv-p1"}}),
              error("network error: error decoding response body"));
}

TEST_F(SessionCommands, AnAnswerAfterSigningOutIsDropped) {
    stand_in_.add_route("GET", "/v0/sessions", [this](const test::HttpRequest&) {
        sign_out();
        return json_reply(200, nlohmann::json::array());
    });
    EXPECT_EQ(call("gen_list_sessions", {{"projectId", "srv-p1"}}),
              error("server account or deployment changed during generation request"));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/sessions").size(), 1u);
}

TEST_F(SessionCommands, AnAnswerAfterTheDeploymentChangedIsDropped) {
    // The same account, signed in on another server by the time the answer is in.
    stand_in_.add_route("GET", "/v0/sessions", [this](const test::HttpRequest&) {
        runtime::block_on(client_->update_config(server::ServerConfig{"http://127.0.0.1:1", ""}));
        return json_reply(200, nlohmann::json::array());
    });
    EXPECT_EQ(call("gen_list_sessions", {{"projectId", "srv-p1"}}),
              error("server account or deployment changed during generation request"));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/sessions").size(), 1u);
}

}  // namespace
}  // namespace tavik::commands::generation
