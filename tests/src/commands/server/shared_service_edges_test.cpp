// The account and public services' replies as the page sees them, one row
// per edge the services must hold: what decodes, what fails and with which
// message, and what never reaches the server.

#include <gtest/gtest.h>

#include "commands/server/account_service_commands.hpp"
#include "src/commands/server/server_command_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using test::HttpReply;
using test::json_reply;

class SharedServiceEdges : public ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_account_service_commands);
        sign_in();
    }
};

TEST_F(SharedServiceEdges, RepliesDecodeOrFailAsThePageExpects) {
    const auto text = [](int status, std::string body) { return HttpReply{status, std::move(body), "text/plain"}; };
    const json notice = {{"id", "n"}, {"title", "t"}, {"body", "b"}, {"severity", "info"}, {"dismissible", true},
                         {"published_at", "2026-01-01"}};
    json capital = notice;
    capital["severity"] = "Info";
    json no_url = notice;
    no_url["action"] = {{"label", "Open"}};
    const struct {
        const char* command;
        json args;
        const char* method;
        const char* path;
        HttpReply reply;
        std::string shown;  // exact, or a prefix when it ends in "…"
    } cases[] = {
        {"preferences_get", {}, "GET", "/v0/preferences", json_reply(200, {{"other", 1}}), "error:\"network error: …"},
        {"preferences_merge", {{"preferences", json::object()}}, "PUT", "/v0/preferences", text(204, ""),
         R"(error:"unexpected status 204: ")"},
        {"onboarding_progress", {}, "GET", "/v0/onboarding/progress", json_reply(200, {{"generated", true}}),
         "error:\"network error: …"},
        {"consent_get_types", {}, "GET", "/v0/consents", json_reply(200, {{"types", json::array()}}),
         R"(json:{"types":[]})"},
        {"consent_get_types", {}, "GET", "/v0/consents", json_reply(200, json::object()), "error:\"network error: …"},
        {"consent_record", {{"consent", {{"consentType", "tos"}, {"docVersion", "1"}, {"locale", "en"}, {"shownText", "s"}}}},
         "POST", "/v0/consents", json_reply(201, {{"types", {"tos"}}}), R"(error:"unexpected status 201: {\"types\":[\"tos\"]}")"},
        {"server_list_notifications", {{"limit", 3}, {"unreadOnly", false}}, "GET", "/v0/notifications",
         json_reply(200, json::object()), R"(json:{"items":[],"unread_count":0,"next_cursor":null})"},
        {"server_list_system_notices", {{"locale", "en"}}, "GET", "/v0/app/notices",
         json_reply(200, {{"notices", {notice}}}),
         R"(json:{"notices":[{"id":"n","title":"t","body":"b","severity":"info","dismissible":true,"published_at":"2026-01-01","action":null}]})"},
        {"server_list_system_notices", {{"locale", "en"}}, "GET", "/v0/app/notices",
         json_reply(200, {{"notices", {capital}}}), "error:\"network error: …"},
        {"server_list_system_notices", {{"locale", "en"}}, "GET", "/v0/app/notices",
         json_reply(200, {{"notices", {notice, no_url}}}), "error:\"network error: …"},
        {"server_suggest_node_name", {{"prompt", "p"}, {"lang", "en"}}, "POST", "/v0/naming/node",
         json_reply(200, {{"title", "x"}}), "error:\"serialization error: …"},
        {"server_suggest_node_name", {{"prompt", "p"}, {"lang", "en"}}, "POST", "/v0/naming/node",
         text(403, "not on your plan"), R"(error:"unexpected status 403: not on your plan")"},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        stand_in_.script(c.method, c.path, {c.reply});
        const std::string shown = call(c.command, c.args.is_null() ? json::object() : c.args);
        const std::string label = std::string(c.command) + " " + c.reply.body;
        if (c.shown.ends_with("…")) {
            const std::string prefix = c.shown.substr(0, c.shown.size() - std::string("…").size());
            EXPECT_TRUE(shown.starts_with(prefix)) << label << ": " << shown;
        } else {
            EXPECT_EQ(shown, c.shown) << label;
        }
        const auto sent = requests(c.method, c.path);
        ASSERT_EQ(sent.size(), 1u) << label;
        EXPECT_EQ(sent[0].target.rfind("//", 0), std::string::npos) << label << ": one / before v0";
    }
    EXPECT_EQ(stand_in_.scripted_left(), 0u);
}

TEST_F(SharedServiceEdges, RefusedArgumentsAndFixedBodies) {
    // Snake-case consent keys are not the record's: refused before sending.
    EXPECT_TRUE(call("consent_record", {{"consent", {{"consent_type", "tos"}, {"doc_version", "1"}, {"locale", "en"},
                                                     {"shown_text", "s"}}}})
                    .starts_with("error:"));
    EXPECT_TRUE(requests("POST", "/v0/consents").empty());
    // Extra keys the page sends never reach the server.
    EXPECT_TRUE(call("consent_record", {{"consent", {{"shownText", "s"}, {"locale", "en"}, {"extra", 1},
                                                     {"docVersion", "1"}, {"consentType", "tos"}}}})
                    .starts_with("json:"));
    ASSERT_EQ(requests("POST", "/v0/consents").size(), 1u);
    EXPECT_EQ(requests("POST", "/v0/consents")[0].body,
              R"({"consentType":"tos","docVersion":"1","locale":"en","shownText":"s"})");

    EXPECT_TRUE(call("preferences_merge", {{"preferences", json::object()}}).starts_with("json:"));
    EXPECT_EQ(json::parse(requests("PUT", "/v0/preferences").at(0).body), json({{"preferences", json::object()}}));
    EXPECT_TRUE(call("preferences_merge", {{"preferences", json::array()}}).starts_with("error:"));
    EXPECT_EQ(requests("PUT", "/v0/preferences").size(), 1u);

    // Public records go without the signed-in user's bearer.
    stand_in_.script("GET", "/v0/app/release-notes", {json_reply(404, {})});
    EXPECT_EQ(call("server_current_release_notes"), "json:null");
    const auto notes = requests("GET", "/v0/app/release-notes");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].header("Authorization"), "");
    EXPECT_EQ(notes[0].query_pairs().size(), 2u);
}

}  // namespace
}  // namespace tavik::commands::testing
