#include "commands/zervq_pipeline/pipeline_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "src/commands/zervq_pipeline/zervq_pipeline_fixture.hpp"
#include "support/loopback_http_server.hpp"

namespace tavik::commands::zervq_pipeline {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kPrivateOnly = "Zerv-Q PoC requires a private IP origin without credentials";
const std::string kId = "6f1c2a9e-8d3b-4c7a-9e21-5b8f0d4a7c13";

json job(const std::string& id = kId) { return {{"submissionId", id}, {"prompt", "a red kite"}, {"frames", 24}}; }
json transport_post() { return {{"path", "/api/farm/jobs/v2"}, {"method", "POST"}, {"body", {{"shot", 7}}}}; }

TEST_F(ZervqPipelineCommands, ConfigIsNeverPresetAndTasksAnswerTheFarmsJson) {
    EXPECT_EQ(call("zervq_pipeline_config"), "json:null");
    farm_->set_tasks(json::array({{{"id", "t1"}}}));
    EXPECT_EQ(call("zervq_pipeline_tasks", {{"baseUrl", stand_in_.base_url()}, {"transport", nullptr}}),
              answered({{"tasks", json::array({{{"id", "t1"}}})}}));
    const auto sent = requests("GET", "/api/farm/tasks");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "");

    // A described request keeps to the farm's origin and carries its query.
    stand_in_.add_route("GET", "/api/farm/queue", [](const test::HttpRequest& r) {
        return test::json_reply(200, {{"query", r.query}});
    });
    EXPECT_EQ(call("zervq_pipeline_tasks",
                   {{"baseUrl", stand_in_.base_url()},
                    {"transport", {{"path", "/api/farm/queue"}, {"method", "GET"}, {"query", {{"b", 2}, {"a", "x y"}}}}}}),
              answered({{"query", "a=x+y&b=2"}}));
    EXPECT_EQ(call("zervq_pipeline_tasks", {{"baseUrl", "http://farm.example"}}), error(kPrivateOnly));
}

TEST_F(ZervqPipelineCommands, AnswersAreBoundedParsedAndFailuresQuoteTheBody) {
    const std::string base = stand_in_.base_url();
    struct Case {
        const char* what;
        test::HttpReply reply;
        std::string expected;  // the exact answer, or a prefix ending in "*"
    };
    std::string long_body;
    for (int i = 0; i < 600; ++i) long_body += "é";  // two bytes each: the cut counts characters
    std::string five_hundred;
    for (int i = 0; i < 500; ++i) five_hundred += "é";
    test::HttpReply huge{200, std::string((std::size_t{16} << 20) + 1, ' ')};
    huge.content_type = "application/json";
    const std::vector<Case> cases{
        {"a long error body", test::HttpReply{502, long_body}, error("Zerv-Q HTTP 502: " + five_hundred)},
        {"invalid UTF-8 in an error", test::HttpReply{404, "no\xff"}, error("Zerv-Q HTTP 404: no\xef\xbf\xbd")},
        {"over 16 MiB", huge, error("Zerv-Q response exceeds the size limit")},
        {"not JSON", test::HttpReply{200, "<html>"}, "error:*"},
        {"empty", test::HttpReply{200, ""}, "error:*"},
    };
    for (const Case& c : cases) {
        stand_in_.script("GET", "/api/farm/tasks", {c.reply});
        const std::string got = call("zervq_pipeline_tasks", {{"baseUrl", base}});
        if (c.expected.ends_with("*")) {
            EXPECT_TRUE(got.starts_with("error:")) << c.what << ": " << got;
            EXPECT_NE(got.find("line 1"), std::string::npos) << c.what << ": the parser's position, " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.what;
        }
    }
}

TEST_F(ZervqPipelineCommands, SubmissionIdsAreCheckedBeforeAnythingIsStored) {
    const std::string base = stand_in_.base_url();
    struct Case {
        const char* what;
        json request;
        json identity;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"no id anywhere", {{"prompt", "x"}}, nullptr, "Missing persisted submission ID"},
        {"a numeric id in identity wins over the request's", job(), {{"submissionId", 7}},
         "Missing persisted submission ID"},
        {"not a UUID", job("not-a-uuid"), nullptr, "*"},
        {"version 1", job("6f1c2a9e-8d3b-1c7a-9e21-5b8f0d4a7c13"), nullptr, "Submission ID must be UUID v4"},
        {"over 2 MiB", {{"submissionId", kId}, {"pad", std::string(std::size_t{2} << 20, 'x')}}, nullptr,
         "Zerv-Q submission exceeds 2 MiB"},
    };
    for (const Case& c : cases) {
        const std::string got = call("zervq_pipeline_submit", {{"baseUrl", base}, {"request", c.request}, {"identity", c.identity}});
        if (c.expected == "*") {
            EXPECT_TRUE(got.starts_with("error:\"invalid ")) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, error(c.expected)) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(submissions())) << "nothing recorded for a refused submission";
    EXPECT_EQ(farm_->jobs_accepted(), 0u);
}

TEST_F(ZervqPipelineCommands, TheDefaultRouteResendsAnIdenticalJobAndRefusesAnotherUnderItsId) {
    const json args{{"baseUrl", stand_in_.base_url()}, {"request", job()}, {"identity", nullptr}};
    const std::string first = call("zervq_pipeline_submit", args);
    const std::string second = call("zervq_pipeline_submit", args);
    EXPECT_TRUE(first.starts_with("json:{\"job\":")) << first;
    EXPECT_NE(first, second) << "each call posts the job again";
    EXPECT_EQ(farm_->jobs_accepted(), 2u);
    const auto posted = requests("POST", "/api/farm/jobs");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(json::parse(posted[0].body), job());
    EXPECT_EQ(posted[0].headers_named("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_FALSE(fs::exists(submissions() / (kId + "-response.json"))) << "no answer is kept on this route";
    EXPECT_EQ(json::parse(read(submissions() / (kId + ".json"))),
              json({{"baseUrl", stand_in_.base_url()}, {"identity", nullptr}, {"request", job()}}));

    json changed = args;
    changed["request"]["prompt"] = "a blue kite";
    EXPECT_EQ(call("zervq_pipeline_submit", changed), error("Submission ID already belongs to another request"));
    EXPECT_EQ(farm_->jobs_accepted(), 2u);
}

TEST_F(ZervqPipelineCommands, ATransportSubmissionIsAnsweredOnceAndReplayedOrBlockedAfterwards) {
    stand_in_.add_route("POST", "/api/farm/jobs/v2", [](const test::HttpRequest& r) {
        return test::json_reply(200, {{"accepted", json::parse(r.body)}});
    });
    // An upper-case id names the files in lower case; the record keeps it as given.
    std::string upper = kId;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const json identity{{"submissionId", upper}, {"session", "s1"}};
    const json args{{"baseUrl", stand_in_.base_url()}, {"request", {{"prompt", "x"}}}, {"identity", identity},
                    {"transport", transport_post()}};
    const std::string first = call("zervq_pipeline_submit", args);
    EXPECT_EQ(first, answered({{"accepted", {{"shot", 7}}}}));
    EXPECT_EQ(call("zervq_pipeline_submit", args), first) << "replayed";
    EXPECT_EQ(requests("POST", "/api/farm/jobs/v2").size(), 1u) << "the replay contacts nobody";
    EXPECT_EQ(json::parse(read(submissions() / (kId + ".json")))["identity"]["submissionId"], upper);
    EXPECT_EQ(read(submissions() / (kId + "-response.json")), R"({"accepted":{"shot":7}})");

    // Never answered: a farm that was not reached, and a base refused after
    // the record was stored. Both stay blocked for good.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
    const std::vector<std::pair<std::string, std::string>> never_answered{
        {"a1b2c3d4-0000-4000-8000-000000000001", unreachable},
        {"a1b2c3d4-0000-4000-8000-000000000002", "http://farm.example"},
        {"a1b2c3d4-0000-4000-8000-000000000003", "http://user@10.0.0.5"},
    };
    for (const auto& [id, base] : never_answered) {
        const json blocked{{"baseUrl", base}, {"request", job(id)}, {"identity", nullptr}, {"transport", transport_post()}};
        const std::string refused = call("zervq_pipeline_submit", blocked);
        EXPECT_TRUE(refused.starts_with("error:")) << refused;
        if (base != unreachable) { EXPECT_EQ(refused, error(kPrivateOnly)) << base; }
        EXPECT_TRUE(fs::exists(submissions() / (id + ".json"))) << "stored before the base is looked at: " << base;
        EXPECT_EQ(call("zervq_pipeline_submit", blocked),
                  error("Submission outcome unknown; automatic resubmission is blocked"))
            << base;
    }
}

}  // namespace
}  // namespace tavik::commands::zervq_pipeline
