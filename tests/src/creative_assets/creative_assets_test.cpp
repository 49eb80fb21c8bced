// The creative asset commands through the dispatcher: the changing
// commands (checks, paths and bodies), the catalogue and the one-asset
// read, the copy and the generation receipts.

#include "creative_assets/creative_assets.hpp"

#include <functional>

#include "src/commands/creative_assets/creative_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using test::json_reply;

class CreativeAssetCommands : public CreativeFixture {
public:
    std::string request(const std::string& command, json fields) {
        if (fields.is_object() && !fields.contains("expectedProjectId")) fields["expectedProjectId"] = expected();
        return call(command, {{"request", fields}});
    }
};

struct MutationCase {
    const char* command;
    json fields;
    std::string answer;             // "json:…" or the failure text
    std::vector<std::string> sent;  // "METHOD target"
    std::string body = "";          // of the one request, when sent
};

TEST_F(CreativeAssetCommands, EachChangeChecksItsOwnFieldsAndSendsOneRequest) {
    const std::string long_id(256, 'a');
    const std::vector<MutationCase> cases = {
        {"creative_asset_create", {{"asset", nullptr}, {"assetId", "a1"}}, error("Asset is required"), {}},
        {"creative_asset_create",
         {{"asset", {{"name", "Hero"}}}, {"assetId", "ignored"}},
         ok({{"created", {{"name", "Hero"}}}}),
         {"POST /v0/creative-assets"},
         R"({"name":"Hero"})"},
        {"creative_asset_update", json::object(), error("Patch is required"), {}},
        {"creative_asset_update", {{"patch", {{"t", 1}}}}, error("Asset ID is required"), {}},
        {"creative_asset_grant", json::object(), error("Grant is required"), {}},
        {"creative_asset_delete",
         {{"assetId", "a:b.c-d_e"}, {"expectedRevision", 12}},
         "json:null",
         {"DELETE /v0/creative-assets/a:b.c-d_e?expected_revision=12"},
         ""},
        {"creative_asset_delete", {{"assetId", "a1"}, {"expectedRevision", 0}}, error("Expected revision is required"), {}},
        {"creative_asset_restore", {{"assetId", "a1"}}, error("Expected revision is required"), {}},
        {"creative_asset_restore",
         {{"assetId", "a1"}, {"expectedRevision", 7}},
         ok({{"asset_id", "a1"}, {"body", {{"expected_revision", 7}}}}),
         {"POST /v0/creative-assets/a1/restore"},
         R"({"expected_revision":7})"},
        {"creative_asset_grant",
         {{"assetId", long_id}, {"grant", {{"user", "u2"}}}},
         ok({{"asset_id", long_id}, {"body", {{"user", "u2"}}}}),
         {"POST /v0/creative-assets/" + long_id + "/grants"},
         R"({"user":"u2"})"},
        // A space in a body is sent under the server's id of the project.
        {"creative_asset_update",
         {{"assetId", "a1"}, {"patch", {{"space", {{"kind", "project"}, {"project_id", "EXPECTED"}}}}}},
         ok({{"asset_id", "a1"}, {"patch", {{"space", {{"kind", "project"}, {"project_id", "srv-p1"}}}}}}),
         {"PATCH /v0/creative-assets/a1"},
         R"({"space":{"kind":"project","project_id":"srv-p1"}})"},
        {"creative_asset_update",
         {{"assetId", "a1"}, {"patch", {{"space", {{"kind", "Team"}, {"team_id", "t1"}}}}}},
         error("Unknown asset space kind"),
         {}},
        {"creative_asset_upload", {{"assetId", "a1"}}, error("File path is required"), {}},
        {"creative_asset_upload",
         {{"assetId", "a1"}, {"filePath", "/nowhere/notes.txt"}},
         error("io error: Choose an image, audio or video file"),
         {}},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        json fields = c.fields;
        if (fields.contains("patch") && fields["patch"].is_object() && fields["patch"].contains("space")) {
            auto& space = fields["patch"]["space"];
            if (space.value("project_id", "") == "EXPECTED") space["project_id"] = expected();
        }
        EXPECT_EQ(request(c.command, fields), c.answer) << c.command << " " << c.fields.dump();
        EXPECT_EQ(sent(), c.sent) << c.command << " " << c.fields.dump();
        if (!c.sent.empty()) { EXPECT_EQ(last_body(), c.body) << c.command; }
    }
}

TEST_F(CreativeAssetCommands, AssetIdsOutsideTheSafeRuleAreRefusedBeforeAnythingIsSent) {
    for (const std::string& bad : {std::string(257, 'a'), std::string("-a"), std::string("_a"), std::string("a/b"),
                                  std::string("a b"), std::string("\xC3\xA9"), std::string(), std::string("a?b")}) {
        EXPECT_EQ(request("creative_asset_update", {{"assetId", bad}, {"patch", 1}}),
                  error("Asset ID must be a safe stable ID"))
            << bad;
        EXPECT_EQ(call("creative_asset_get", {{"expectedProjectId", expected()}, {"assetId", bad}}),
                  error("Asset ID must be a safe stable ID"));
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(CreativeAssetCommands, TheRequestRecordIsStrictAndHasAnArrayForm) {
    const std::string misspelt = request("creative_asset_create", {{"asset", 1}, {"assetID", "a"}});
    EXPECT_EQ(misspelt.rfind("error:", 0), 0u) << misspelt;
    EXPECT_NE(misspelt.find("request"), std::string::npos) << misspelt;
    EXPECT_NE(misspelt.find("expectedRevision"), std::string::npos) << misspelt;
    const std::string negative = request("creative_asset_delete", {{"assetId", "a"}, {"expectedRevision", -1}});
    EXPECT_NE(negative.find("request"), std::string::npos) << negative;
    const std::string short_array =
        call("creative_asset_create", {{"request", json::array({expected(), nullptr, 1, nullptr, nullptr, nullptr})}});
    EXPECT_NE(short_array.find("struct CreativeAssetRequest with 7 elements"), std::string::npos) << short_array;
    EXPECT_TRUE(sent().empty());

    EXPECT_EQ(call("creative_asset_delete",
                   {{"request", json::array({expected(), "a9", nullptr, nullptr, nullptr, 3, nullptr})}}),
              "json:null");
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /v0/creative-assets/a9?expected_revision=3"});
}

TEST_F(CreativeAssetCommands, ServerRefusalsAndProjectSwitchesReachThePageAsText) {
    stand_in_.script("PATCH", "/v0/creative-assets/{}",
                     {{409, "stale revision", "text/plain"}, {401, "who", "text/plain"}, {503, "busy", "text/plain"}});
    EXPECT_EQ(request("creative_asset_update", {{"assetId", "a1"}, {"patch", 1}}),
              error("unexpected status 409: stale revision"));
    EXPECT_EQ(request("creative_asset_update", {{"assetId", "a1"}, {"patch", 1}}),
              error("not authenticated (no active session)"));
    EXPECT_EQ(request("creative_asset_update", {{"assetId", "a1"}, {"patch", 1}}),
              error("unexpected status 503: busy"));

    stand_in_.add_route("POST", "/v0/creative-assets/{}/grants", [this](const test::HttpRequest&) {
        switch_project();
        return json_reply(200, {{"granted", true}});
    });
    EXPECT_EQ(request("creative_asset_grant", {{"assetId", "a1"}, {"grant", 1}}),
              error("active Project changed while Production Tracking was running"));
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/creative-assets/a1/grants").size(), 1u);
}

TEST_F(CreativeAssetCommands, ASignOutDuringTheRequestDropsTheAnswer) {
    stand_in_.add_route("POST", "/v0/creative-assets", [this](const test::HttpRequest&) {
        sign_out();
        return json_reply(200, {{"created", true}});
    });
    EXPECT_EQ(request("creative_asset_create", {{"asset", 1}}), error("authenticated account changed during request"));
}

TEST_F(CreativeAssetCommands, AnUploadSendsTheFileWithTheTypeOfItsExtension) {
    const auto file = scratch_.path() / "clip.MOV";
    project::testing::write_file(file, "movie bytes");
    EXPECT_EQ(request("creative_asset_upload", {{"assetId", "a1"}, {"filePath", file.string()}}),
              ok({{"asset_id", "a1"}, {"file", "clip.MOV"}}));
    const auto uploads = stand_in_.recorded("POST", "/v0/creative-assets/a1/media");
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].form_parts.size(), 1u);
    EXPECT_EQ(uploads[0].form_parts[0].content_type, "video/quicktime");
    EXPECT_EQ(uploads[0].form_parts[0].content, "movie bytes");
}

// ---- reading -----------------------------------------------------------------

TEST_F(CreativeAssetCommands, AnAssetMustComeBackUnderItsOwnIdAndIsMarkedWhenTheProjectOwnsIt) {
    const json project_space = {{"kind", "project"}, {"project_id", "srv-p1"}};
    stand_in_.script("GET", "/v0/creative-assets/{}",
                     {json_reply(200, {{"asset_id", "A1"}}), json_reply(200, {{"asset_id", 1}}), json_reply(200, {{"x", 1}}),
                      json_reply(200, {{"asset_id", "a1"}, {"space", project_space}}),
                      json_reply(200, {{"asset_id", "a1"}, {"space", {{"kind", "project"}, {"project_id", "other"}}}}),
                      json_reply(200, {{"asset_id", "a1"}, {"space", {{"kind", "team"}, {"team_id", "srv-p1"}}}})});
    auto get = [&] { return call("creative_asset_get", {{"expectedProjectId", expected()}, {"assetId", "a1"}}); };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get(), error("Asset response identity does not match the requested asset"));
    EXPECT_EQ(get(), ok({{"asset_id", "a1"}, {"current_project_owned", true}, {"space", project_space}}));
    EXPECT_EQ(json::parse(get().substr(5)).contains("current_project_owned"), false);
    EXPECT_EQ(json::parse(get().substr(5)).contains("current_project_owned"), false);
}

TEST_F(CreativeAssetCommands, TheCatalogQueryIsFormEncodedInItsFixedOrder) {
    struct ListCase {
        json args;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    const std::vector<ListCase> cases = {
        {{{"projectOnly", true}, {"includeDeleted", false}, {"cursor", "c2"}, {"kinds", {"image", "video"}}},
         {{"include_deleted", "false"}, {"project_id", "srv-p1"}, {"cursor", "c2"}, {"kinds", "image"}, {"kinds", "video"}}},
        {{{"projectOnly", true},
          {"includeDeleted", true},
          {"spaceValue", {{"kind", "shot"}, {"project_id", "EXPECTED"}, {"shot_id", "s1"}}},
          {"kind", "image"}},
         {{"include_deleted", "true"},
          {"space_kind", "shot"},
          {"space_project_id", "srv-p1"},
          {"space_shot_id", "s1"},
          {"kind", "image"}}},
        {{{"projectOnly", false}, {"includeDeleted", false}, {"cursor", "a b&c=d/\xC3\xA9*~+"}, {"kinds", json::array()}},
         {{"include_deleted", "false"}, {"cursor", "a b&c=d/\xC3\xA9*~+"}}},
        {{{"projectOnly", false}, {"includeDeleted", false}, {"spaceValue", nullptr}, {"cursor", nullptr}},
         {{"include_deleted", "false"}}},
    };
    for (auto c : cases) {
        stand_in_.clear_requests();
        c.args["expectedProjectId"] = expected();
        if (c.args.contains("spaceValue") && c.args["spaceValue"].is_object()) {
            c.args["spaceValue"]["project_id"] = expected();
        }
        const std::string answer = call("creative_asset_list", c.args);
        ASSERT_EQ(answer.rfind("json:", 0), 0u) << answer;
        const auto sent_list = stand_in_.recorded("GET", "/v0/creative-assets");
        ASSERT_EQ(sent_list.size(), 1u);
        // Python keeps "~" as it is; the URL Standard, and we, write %7E.
        std::string reference = python_urlencode(c.pairs);
        for (std::size_t at; (at = reference.find('~')) != std::string::npos;) reference.replace(at, 1, "%7E");
        EXPECT_EQ(sent_list[0].query, reference) << c.args.dump();
        EXPECT_EQ(sent_list[0].query_pairs(), c.pairs);
        EXPECT_EQ(json::parse(answer.substr(5))["context_project_id"], "srv-p1");
    }
}

TEST_F(CreativeAssetCommands, TheCatalogAnswerMustBeAnObjectWhoseContextIsOurs) {
    stand_in_.script("GET", "/v0/creative-assets",
                     {json_reply(200, json::array()), {200, "", "application/json"},
                      json_reply(200, {{"items", json::array()}, {"context_project_id", "theirs"}})});
    const json args = {{"expectedProjectId", expected()}, {"projectOnly", false}, {"includeDeleted", false}};
    EXPECT_EQ(call("creative_asset_list", args), error("Invalid creative asset catalog response"));
    EXPECT_EQ(call("creative_asset_list", args), error("Invalid creative asset catalog response"));
    EXPECT_EQ(call("creative_asset_list", args), ok({{"context_project_id", "srv-p1"}, {"items", json::array()}}));
    EXPECT_EQ(call("creative_asset_list", {{"expectedProjectId", expected()},
                                           {"projectOnly", false},
                                           {"includeDeleted", false},
                                           {"spaceValue", {{"kind", "shot"}, {"project_id", "p"}}}}),
              error("Space identity is required"));
}

// ---- copy --------------------------------------------------------------------

TEST_F(CreativeAssetCommands, ACopyIsSentToTheNormalisedDestinationAndMustLandThere) {
    auto copy = [&](json body) {
        return call("creative_asset_copy", {{"expectedProjectId", expected()}, {"assetId", "a1"}, {"body", body}});
    };
    for (const json& body : {json::array({1}), json("x"), json{{"name", "n"}}}) {
        EXPECT_EQ(copy(body), error("Copy destination is required")) << body.dump();
    }
    EXPECT_EQ(copy({{"destination", nullptr}}), error("Space kind is required"));
    EXPECT_EQ(copy({{"destination", {{"kind", "folder"}}}}), error("Unknown asset space kind"));
    EXPECT_EQ(call("creative_asset_copy", {{"expectedProjectId", expected()}, {"assetId", "a/b"}, {"body", 1}}),
              error("Asset ID must be a safe stable ID"));
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/creative-assets/a1/copies").empty());

    EXPECT_EQ(copy({{"destination", {{"kind", "project"}, {"project_id", expected()}}}, {"note", "keep"}}),
              ok({{"asset_id", "copy-a1"}, {"space", {{"kind", "project"}, {"project_id", "srv-p1"}}}}));
    EXPECT_EQ(last_body(), R"({"destination":{"kind":"project","project_id":"srv-p1"},"note":"keep"})");

    const json sent_space = {{"kind", "team"}, {"team_id", "t1"}, {"rank", 1}};
    stand_in_.script("POST", "/v0/creative-assets/{}/copies",
                     {json_reply(200, {{"space", {{"kind", "team"}, {"team_id", "t1"}, {"rank", 1}, {"x", 0}}}}),
                      json_reply(200, {{"id", "c"}}),
                      {200, R"({"space":{"rank":1.0,"team_id":"t1","kind":"team"}})", "application/json"},
                      {200, R"({"space":{"rank":1,"team_id":"t1","kind":"team"}})", "application/json"}});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy({{"destination", sent_space}}), error("Copied asset response does not match its destination space"));
    }
    EXPECT_EQ(copy({{"destination", sent_space}}), ok({{"space", sent_space}}));
}

// ---- generation receipts -------------------------------------------------------

TEST_F(CreativeAssetCommands, ReceiptPathsCarryOnlyCheckedIdsAndEncodedQueries) {
    auto list = [&](json extra) {
        extra["expectedProjectId"] = expected();
        extra["assetId"] = "a1";
        return call("creative_asset_generation_list", extra);
    };
    EXPECT_EQ(list(json::object()), ok({{"asset_id", "a1"}, {"items", json::array()}}));
    EXPECT_EQ(list({{"limit", 0}, {"cursor", "p&q=r s"}}), ok({{"asset_id", "a1"}, {"items", json::array()}}));
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "GET /v0/creative-assets/generations?asset_id=a1",
                          "GET /v0/creative-assets/generations?" +
                              python_urlencode({{"asset_id", "a1"}, {"cursor", "p&q=r s"}, {"limit", "0"}})}));
    stand_in_.clear_requests();

    auto receipt = [&](const std::string& command, const std::string& task) {
        return call(command, {{"expectedProjectId", expected()}, {"taskId", task}});
    };
    EXPECT_EQ(receipt("creative_asset_generation_receipt", "t:1_a.b-c"), ok({{"task_id", "t:1_a.b-c"}}));
    EXPECT_EQ(receipt("creative_asset_generation_retry", "t1"), "json:null");
    for (const char* bad : {"t 1", "t/1", "t?1"}) {
        EXPECT_EQ(receipt("creative_asset_generation_receipt", bad), error("Task ID must be a safe stable ID"));
        EXPECT_EQ(receipt("creative_asset_generation_retry", bad), error("Task ID must be a safe stable ID"));
    }
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /v0/creative-assets/generations/t:1_a.b-c",
                                                "POST /v0/creative-assets/generations/t1/retry"}));
    // The receipt is the server's: another task's is passed on as it came.
    stand_in_.script("GET", "/v0/creative-assets/generations/{}", {json_reply(200, {{"task_id", "other"}})});
    EXPECT_EQ(receipt("creative_asset_generation_receipt", "t2"), ok({{"task_id", "other"}}));
}

TEST_F(CreativeAssetCommands, TheRequestContextGuardsEveryCommand) {
    EXPECT_EQ(call("creative_asset_get", {{"expectedProjectId", "nope"}, {"assetId", "a1"}}),
              error("expected Project ID is invalid"));
    EXPECT_EQ(call("creative_asset_get",
                   {{"expectedProjectId", "11111111-2222-4333-8444-555555555555"}, {"assetId", "a1"}}),
              error("active Project changed while Production Tracking was running"));
    sign_out();
    EXPECT_EQ(call("creative_asset_get", {{"expectedProjectId", expected()}, {"assetId", "a1"}}),
              error("not authenticated (no active session)"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CreativeAssetCommands, AProjectNeverOnTheServerIsEnrolledAndKeepsItsLinkWhenTheCommandFails) {
    const auto fresh = open_project(*state_, "fresh", "Fresh Cut");
    stand_in_.script("GET", "/v0/creative-assets/{}", {{500, "down", "text/plain"}});
    EXPECT_EQ(call("creative_asset_get", {{"expectedProjectId", fresh.to_string()}, {"assetId", "a1"}}),
              error("unexpected status 500: down"));
    EXPECT_EQ(stand_in_.recorded("POST", "/v0/projects").size(), 1u);
    const auto link = stored_link("fresh");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->account_id, "acct-a");
    // The request went out under the id the enrolment gave.
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /v0/creative-assets/a1"});
    EXPECT_TRUE(stand_in_.project(link->project_id));
}

TEST_F(CreativeAssetCommands, AProjectOrAccountChangeWhileTheProjectIsEnrolledEndsTheRequest) {
    // The enrolment notices either change itself; its text reaches the page
    // and no creative asset request is sent.
    const std::vector<std::function<void()>> changes = {[this] { switch_project(); },
                                                        [this] { sign_in("tok-b", "acct-b"); }};
    int n = 0;
    for (const auto& change : changes) {
        const auto fresh = open_project(*state_, "fresh" + std::to_string(n++), "Fresh Cut");
        stand_in_.clear_requests();
        stand_in_.on_request([&change](const test::HttpRequest& r) {
            if (r.method == "POST" && r.path == "/v0/projects") change();
        });
        const std::string answer = call("creative_asset_get", {{"expectedProjectId", fresh.to_string()}, {"assetId", "a1"}});
        stand_in_.on_request(nullptr);
        EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
        EXPECT_EQ(stand_in_.recorded("POST", "/v0/projects").size(), 1u);
        EXPECT_TRUE(sent().empty());
    }
}

}  // namespace
}  // namespace tavik::commands::testing
