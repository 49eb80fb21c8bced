#include "commands/server/reachability_commands.hpp"

#include <gtest/gtest.h>

#include "commands/admin/admin_commands.hpp"
#include "commands/avatar/avatar_commands.hpp"
#include "src/commands/server/server_command_fixture.hpp"

namespace tavik::commands {
namespace {

using test::HttpReply;
using test::json_reply;

class ReachabilityCommands : public testing::ServerCommandFixture {
protected:
    void SetUp() override {
        start(&register_server_reachability_commands);
        ASSERT_TRUE(avatar::register_commands(dispatcher_));
        ASSERT_TRUE(admin::register_commands(dispatcher_));
    }
};

TEST_F(ReachabilityCommands, AuthAndHealthAnswerThePageForms) {
    EXPECT_EQ(call("server_check_auth"), answered("unauthorized"));
    sign_in();
    stand_in_.add_route("GET", "/v0/projects", [](const test::HttpRequest&) { return json_reply(200, {}); });
    EXPECT_EQ(call("server_check_auth"), answered("ok"));
    stand_in_.script("GET", "/v0/projects", {HttpReply{204, "", "text/plain"}});
    EXPECT_EQ(call("server_check_auth"), error("unexpected status 204: "));

    stand_in_.add_route("GET", "/health", [](const test::HttpRequest&) {
        return json_reply(200, {{"status", "ok"}, {"checks", {{"db", "up"}}}});
    });
    EXPECT_EQ(call("server_check_health"), R"(json:{"ok":true,"checks":{"db":"up"}})");
    stand_in_.script("GET", "/health", {HttpReply{503, "down", "text/plain"}});
    EXPECT_EQ(call("server_check_health"), error("unexpected status 503: down"));
}

TEST_F(ReachabilityCommands, AvatarRefusesPlainHttpWithoutARequest) {
    EXPECT_EQ(call("fetch_avatar_image", {{"url", stand_in_.url("/avatar.png")}}),
              error("unsupported avatar url scheme"));
    EXPECT_TRUE(stand_in_.recorded().empty());
    EXPECT_EQ(call("fetch_avatar_image", nlohmann::json::object()).rfind("error:", 0), 0u);
}

TEST_F(ReachabilityCommands, DashboardDataGoesToThePageAsTheServerSentIt) {
    sign_in();
    std::vector<HttpReply> replies{HttpReply{200, R"([1,2])", "application/json"},
                                   HttpReply{200, R"({"z":1,"a":{"n":2.50}})", "application/json"},
                                   HttpReply{401, "", "text/plain"},
                                   HttpReply{403, "admins only", "text/plain"},
                                   HttpReply{500, "boom", "text/plain"},
                                   HttpReply{200, "not json", "text/plain"}};
    stand_in_.script("GET", "/v0/admin/dashboard/data", replies);
    EXPECT_EQ(call("admin_get_dashboard_data"), "json:[1,2]");
    EXPECT_EQ(call("admin_get_dashboard_data"), R"(json:{"z":1,"a":{"n":2.50}})");
    EXPECT_EQ(call("admin_get_dashboard_data"), error("unauthorized (check API token)"));
    EXPECT_EQ(call("admin_get_dashboard_data"), error("unauthorized (check API token)"));
    EXPECT_EQ(call("admin_get_dashboard_data"), error("unexpected status 500: boom"));
    EXPECT_EQ(call("admin_get_dashboard_data"), error("network error: error decoding response body"));
    const auto sent = requests("GET", "/v0/admin/dashboard/data");
    ASSERT_EQ(sent.size(), 6u) << "one request each, no second attempt after 401";
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-a");
    EXPECT_EQ(sent[0].target, "/v0/admin/dashboard/data") << "one / before v0";
}

}  // namespace
}  // namespace tavik::commands
