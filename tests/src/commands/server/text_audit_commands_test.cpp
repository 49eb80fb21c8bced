#include "commands/server/text_audit_commands.hpp"

#include "src/commands/server/server_command_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using test::json_reply;

class TextAuditCommands : public ServerCommandFixture {
protected:
    void SetUp() override {
        start(&register_text_audit_commands);
        sign_in();
    }
    std::vector<test::HttpRequest> sent() const { return requests("POST", "/v0/media/text-audit"); }
};

TEST_F(TextAuditCommands, FramesGoOutAsObjectsAndTheAnswerComesBackUnchanged) {
    stand_in_.script("POST", "/v0/media/text-audit",
                     {json_reply(200, {{"issues", {{{"tc", "00:00:01:00"}}}}}), json_reply(200, nullptr)});
    const nlohmann::json frames = {{"00:00:01:00", 25, "data:image/png;base64,AA"},
                                   {{"tc", "00:00:02:00"}, {"fps", 30}, {"image", {{"w", 2}}}, {"extra", 1}},
                                   {{"tc", "t"}, {"fps", 0}, {"image", nullptr}}};
    EXPECT_EQ(call("server_text_audit", {{"frames", frames}, {"prompt", "no logos"}}),
              answered({{"issues", {{{"tc", "00:00:01:00"}}}}}));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].target, "/v0/media/text-audit");  // one "/" before v0 though the base ends in "//"
    EXPECT_EQ(sent()[0].header("Authorization"), "Bearer tok-a");
    EXPECT_EQ(sent()[0].body,
              R"({"frames":[{"tc":"00:00:01:00","fps":25,"image":"data:image/png;base64,AA"},)"
              R"({"tc":"00:00:02:00","fps":30,"image":{"w":2}},{"tc":"t","fps":0,"image":null}],"prompt":"no logos"})");
    EXPECT_EQ(call("server_text_audit", {{"frames", nlohmann::json::array()}, {"prompt", ""}}), "json:null");
    EXPECT_EQ(sent()[1].body, R"({"frames":[],"prompt":""})");
}

TEST_F(TextAuditCommands, OnlyA200IsAnAnswerAndNothingIsRetried) {
    stand_in_.script("POST", "/v0/media/text-audit",
                     {json_reply(201, {{"ok", true}}), {403, "over quota"}, {403, ""}, {401, "who"}, {200, "[1] [2]"}});
    const nlohmann::json args = {{"frames", nlohmann::json::array()}, {"prompt", "p"}};
    EXPECT_EQ(call("server_text_audit", args), error(R"(unexpected status 201: {"ok":true})"));
    EXPECT_EQ(call("server_text_audit", args), error("forbidden: over quota"));
    EXPECT_EQ(call("server_text_audit", args), error("forbidden: "));
    EXPECT_EQ(call("server_text_audit", args), error("unauthorized (check API token)"));
    EXPECT_EQ(call("server_text_audit", args).rfind("error:\"serialization error: ", 0), 0u);
    EXPECT_EQ(sent().size(), 5u);

    // A frame that cannot be read stops the call before anything is sent.
    for (const nlohmann::json& bad : {nlohmann::json::array({{"t", 25}}), nlohmann::json::array({{{"tc", "t"}, {"fps", -1}, {"image", 1}}}),
                                     nlohmann::json::array({{{"tc", "t"}, {"image", 1}}})}) {
        EXPECT_EQ(call("server_text_audit", {{"frames", bad}, {"prompt", "p"}}).rfind("error:", 0), 0u) << bad;
    }
    EXPECT_EQ(sent().size(), 5u);
}

}  // namespace
}  // namespace tavik::commands::testing
