// The creative space routes (one command, twelve operations), the shot
// result media cache and the shot result upload.

#include "creative_assets/creative_spaces.hpp"

#include <sys/stat.h>

#include <map>

#include "creative_assets/creative_space_media.hpp"
#include "server/creative_assets.hpp"
#include "src/commands/creative_assets/creative_fixture.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using test::json_reply;

class CreativeSpaceCommands : public CreativeFixture {
public:
    std::string space(const std::string& operation, json body) {
        return call("creative_space_request",
                    {{"expectedProjectId", expected()}, {"operation", operation}, {"body", body}});
    }
};

struct SpaceCase {
    const char* operation;
    json body;
    std::string answer;  // "json:…" or the failure text
    std::string sent;    // "METHOD target", or empty when nothing may be sent
};

TEST_F(CreativeSpaceCommands, EachOperationHasOneRouteAndChecksWhatItSends) {
    const json p = {{"project_id", "srv-p1"}};
    const json ps = {{"project_id", "srv-p1"}, {"shot_id", "s1"}};
    const std::string base = "/v0/creative-assets/spaces";
    const std::vector<SpaceCase> cases = {
        {"personal_shots_get", p, ok(p), "GET " + base + "/personal-shots?project_id=srv-p1"},
        {"personal_shots_put", {{"project_id", "srv-p1"}, {"shots", {1}}}, ok(p), "PUT " + base + "/personal-shots"},
        {"shot_results_list", p, error("shot_id is required"), ""},
        {"shot_results_list", {{"project_id", "srv-p1"}, {"shot_id", "s/1"}}, error("shot_id must be a safe stable ID"), ""},
        {"shot_results_list",
         {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"role", "result"}, {"cursor", "c d"}, {"limit", "20"}},
         ok(ps),
         "GET " + base + "/shot-results?project_id=srv-p1&shot_id=s1&role=result&cursor=c+d&limit=20"},
        {"shot_results_list", {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"limit", 20}, {"role", nullptr}}, ok(ps),
         "GET " + base + "/shot-results?project_id=srv-p1&shot_id=s1&limit=20"},
        {"shot_results_list", {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"limit", true}}, error("Invalid limit"), ""},
        {"shot_results_usage", p, ok(p), "GET " + base + "/shot-result-usage?project_id=srv-p1"},
        {"shot_library_thumbnails", ps, ok(ps), "GET " + base + "/shot-library/thumbnails?project_id=srv-p1&shot_id=s1"},
        {"shot_library_thumbnails", {{"project_id", "srv-p1"}, {"shot_id", false}}, error("Invalid shot_id"), ""},
        {"shot_results_import", ps, ok(ps), "POST " + base + "/shot-results/import"},
        {"shot_results_select", ps, ok(ps), "PATCH " + base + "/shot-results/selection"},
        {"shot_results_delete", ps, error("result_id is required"), ""},
        {"shot_results_delete",
         {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"result_id", "r1"}, {"expected_revision", 3}},
         ok(ps),
         "DELETE " + base + "/shot-results/r1?project_id=srv-p1&shot_id=s1&expected_revision=3"},
        {"shot_generations_list", ps, ok(ps), "GET " + base + "/shot-results/generations?project_id=srv-p1&shot_id=s1"},
        {"shot_generations_get",
         {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"task_id", "t1"}},
         ok({{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"task_id", "t1"}}),
         "GET " + base + "/shot-results/generations/t1?project_id=srv-p1&shot_id=s1"},
        {"shot_generations_retry",
         {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"task_id", "t1"}},
         ok({{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"task_id", "t1"}}),
         "POST " + base + "/shot-results/generations/t1/retry?project_id=srv-p1&shot_id=s1"},
        {"shot_generations_get", ps, error("task_id is required"), ""},
        {"personal_shots_get", {{"project_id", 7}}, error("project_id is required"), ""},
        {"personal_shots_get", {{"project_id", std::string(257, 'a')}}, error("Project ID must be a safe stable ID"), ""},
        {"personal_shots_get", json::array(), error("project_id is required"), ""},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        EXPECT_EQ(space(c.operation, c.body), c.answer) << c.operation << " " << c.body.dump();
        const auto got = sent();
        if (c.sent.empty()) {
            EXPECT_TRUE(got.empty()) << c.operation << " " << c.body.dump();
        } else {
            EXPECT_EQ(got, std::vector<std::string>{c.sent}) << c.operation << " " << c.body.dump();
        }
    }
}

TEST_F(CreativeSpaceCommands, ADeleteNeedsAnIntegerRevisionOfAtLeastOne) {
    for (const json& revision : {json("3"), json(0), json(-1), json(3.5), json(nullptr)}) {
        EXPECT_EQ(space("shot_results_delete",
                        {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"result_id", "r1"}, {"expected_revision", revision}}),
                  error("Expected revision is required"))
            << revision.dump();
    }
    EXPECT_EQ(space("shot_results_delete",
                    {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"result_id", "r1"}, {"expected_revision", true}}),
              error("Invalid expected_revision"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CreativeSpaceCommands, TheOpenProjectsIdIsSentAsTheServersAndMustBeEchoed) {
    EXPECT_EQ(space("shot_results_import",
                    {{"project_id", expected()}, {"shot_id", "s1"}, {"source", {{"project_id", expected()}}}}),
              ok({{"project_id", "srv-p1"}, {"shot_id", "s1"}}));
    EXPECT_EQ(last_body(), R"({"project_id":"srv-p1","shot_id":"s1","source":{"project_id":"srv-p1"}})");

    stand_in_.script("GET", "/v0/creative-assets/spaces/shot-results",
                     {json_reply(200, {{"project_id", "srv-p2"}, {"shot_id", "s1"}}),
                      json_reply(200, {{"project_id", "srv-p1"}, {"shot_id", "s2"}}), json_reply(200, json::array()),
                      json_reply(200, {{"project_id", "srv-p1"}})});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(space("shot_results_list", {{"project_id", expected()}, {"shot_id", "s1"}}),
                  error("Space response does not match the requested project and shot"));
    }
}

TEST_F(CreativeSpaceCommands, ATaskIdNeverTravelsInABodyButTheAnswerMustCarryIt) {
    EXPECT_EQ(space("personal_shots_bootstrap", {{"project_id", "srv-p1"}, {"task_id", "t9"}}),
              error("Generation receipt does not match the requested task"));
    EXPECT_EQ(last_body(), R"({"project_id":"srv-p1"})");
    stand_in_.script("POST", "/v0/creative-assets/spaces/personal-shots/bootstrap",
                     {json_reply(200, {{"project_id", "srv-p1"}, {"task_id", "t9"}})});
    EXPECT_EQ(space("personal_shots_bootstrap", {{"project_id", "srv-p1"}, {"task_id", "t9"}}),
              ok({{"project_id", "srv-p1"}, {"task_id", "t9"}}));
}

TEST_F(CreativeSpaceCommands, OnlyTheMissingPersonalShotsSpaceIsAnAnswer) {
    stand_in_.script("GET", "/v0/creative-assets/spaces/personal-shots", {{404, "none", "text/plain"}});
    EXPECT_EQ(space("personal_shots_get", {{"project_id", "srv-p1"}}), "json:null");
    stand_in_.script("GET", "/v0/creative-assets/spaces/shot-result-usage",
                     {{404, "none", "text/plain"}, {500, "boom", "text/plain"}});
    EXPECT_EQ(space("shot_results_usage", {{"project_id", "srv-p1"}}), error("unexpected status 404: none"));
    EXPECT_EQ(space("shot_results_usage", {{"project_id", "srv-p1"}}), error("unexpected status 500: boom"));
    const std::string unknown = space("shot_results_rename", {{"project_id", "srv-p1"}});
    EXPECT_EQ(unknown.rfind("error:", 0), 0u);
    EXPECT_NE(unknown.find("operation"), std::string::npos) << unknown;
    EXPECT_EQ(call("creative_space_request", {{"expectedProjectId", expected()},
                                              {"operation", {{"personal_shots_get", nullptr}}},
                                              {"body", {{"project_id", "srv-p1"}}}}),
              ok({{"project_id", "srv-p1"}}));
}

TEST_F(CreativeSpaceCommands, AnAccountChangeDuringTheRequestWinsOverTheAnswer) {
    stand_in_.add_route("GET", "/v0/creative-assets/spaces/shot-result-usage", [this](const test::HttpRequest&) {
        sign_in("tok-b", "acct-b");
        return json_reply(200, {{"project_id", "srv-p1"}});
    });
    EXPECT_EQ(space("shot_results_usage", {{"project_id", "srv-p1"}}),
              error("Authenticated account changed during request"));
    stand_in_.add_route("GET", "/v0/creative-assets/spaces/shot-result-usage", [this](const test::HttpRequest&) {
        switch_project();
        return json_reply(200, {{"project_id", "srv-p1"}});
    });
    EXPECT_EQ(space("shot_results_usage", {{"project_id", "srv-p1"}}),
              error("active Project changed while Production Tracking was running"));
}

// ---- media -------------------------------------------------------------------

TEST_F(CreativeSpaceCommands, ResultMediaIsCachedOnceUnderTheServersProjectId) {
    auto media = [&](const std::string& result) {
        return call("creative_space_media_path",
                    {{"expectedProjectId", expected()}, {"projectId", expected()}, {"shotId", "s1"}, {"resultId", result}});
    };
    const std::filesystem::path file = scratch_.path() / "cache" / "tavik" / "shot-results" /
                          server::creative_assets::cache_scope(stand_in_.base_url(), "acct-a") / "srv-p1" / "r1.png";
    EXPECT_EQ(media("r1"), "json:" + json(file.string()).dump());
    EXPECT_EQ(project::testing::read_file(file), "result r1");
    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);
    EXPECT_EQ(media("r1"), "json:" + json(file.string()).dump());
    struct stat second {};
    ASSERT_EQ(::stat(file.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(sent().front(), "GET /v0/creative-assets/spaces/shot-results/r1/media?project_id=srv-p1&shot_id=s1");

    stand_in_.clear_requests();
    EXPECT_EQ(media("r/1"), error("result_id must be a safe stable ID"));
    EXPECT_TRUE(sent().empty());
}

TEST_F(CreativeSpaceCommands, UploadFieldsFollowTheBodyInTheirFixedOrder) {
    struct FieldCase {
        json body;
        std::string answer_or_error;  // the failure text, or empty for success
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const json ids = {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"request_id", "q1"}};
    auto with = [&](json extra) {
        json body = ids;
        body.update(extra);
        return body;
    };
    const std::vector<FieldCase> cases = {
        {with({{"name", "Take 2"}, {"role", "reference"}}), "",
         {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"request_id", "q1"}, {"name", "Take 2"}, {"role", "reference"}}},
        {with({{"name", ""}, {"role", 1}, {"creative_assets", nullptr}}), "",
         {{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"request_id", "q1"}, {"name", ""}, {"creative_assets", "null"}}},
        {with({{"name", "n"}, {"creative_assets", json::array({{{"b", 1}, {"a", 2}}, {{"id", "x"}}})}}), "",
         {{"project_id", "srv-p1"},
          {"shot_id", "s1"},
          {"request_id", "q1"},
          {"name", "n"},
          {"creative_assets", R"([{"a":2,"b":1},{"id":"x"}])"}}},
        {with({{"name", "n"}, {"role", "Result"}}), "Invalid shot library role", {}},
        {with({{"role", "result"}}), "Result name is required", {}},
        {{{"project_id", "srv-p1"}, {"shot_id", "s1"}, {"name", "n"}}, "request_id is required", {}},
        {with({{"name", "n"}, {"request_id", "q 1"}}), "request_id must be a safe stable ID", {}},
    };
    for (const auto& c : cases) {
        auto fields = creative_space_media::upload_fields(c.body);
        if (c.answer_or_error.empty()) {
            ASSERT_TRUE(fields) << fields.error();
            EXPECT_EQ(*fields, c.fields) << c.body.dump();
        } else {
            EXPECT_EQ(fields, std::unexpected(c.answer_or_error)) << c.body.dump();
        }
    }
}

TEST_F(CreativeSpaceCommands, AnUploadIsAFormWhoseAnswerMustEchoTheShot) {
    const auto file = scratch_.path() / "take.png";
    project::testing::write_file(file, "png");
    const json body = {{"project_id", expected()}, {"shot_id", "s1"}, {"request_id", "q1"}, {"name", "Take"}};
    auto upload = [&] {
        return call("creative_space_upload", {{"expectedProjectId", expected()}, {"body", body}, {"filePath", file.string()}});
    };
    EXPECT_EQ(upload(), ok({{"file", "take.png"}, {"name", "Take"}, {"project_id", "srv-p1"}, {"request_id", "q1"},
                            {"shot_id", "s1"}}));
    const auto forms = stand_in_.recorded("POST", "/v0/creative-assets/spaces/shot-results/upload");
    ASSERT_EQ(forms.size(), 1u);
    // The stand-in hands the parts over by name; the order on the wire is
    // upload_fields' (checked above).
    std::map<std::string, std::string> parts;
    for (const auto& part : forms[0].form_parts) parts[part.name] = part.name == "file" ? part.content_type : part.content;
    EXPECT_EQ(parts, (std::map<std::string, std::string>{
                         {"file", "image/png"}, {"project_id", "srv-p1"}, {"shot_id", "s1"}, {"request_id", "q1"}, {"name", "Take"}}));

    stand_in_.script("POST", "/v0/creative-assets/spaces/shot-results/upload",
                     {json_reply(200, {{"project_id", "srv-p1"}, {"shot_id", "s2"}})});
    EXPECT_EQ(upload(), error("Space response does not match the requested project and shot"));
}

}  // namespace
}  // namespace tavik::commands::testing
