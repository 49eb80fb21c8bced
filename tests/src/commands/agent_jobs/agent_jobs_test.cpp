#include "commands/agent_jobs/agent_jobs.hpp"

#include "server/agent_jobs.hpp"
#include "src/commands/collab_teams/forwarded_cases.hpp"

namespace tavik::commands::testing {
namespace {

using test::json_reply;
namespace jobs = server::agent_jobs;

TEST(AgentJobPages, PathsCarryTheLimitAndTheFormEncodedPosition) {
    EXPECT_EQ(jobs::page_path("s-1_A", jobs::PageKind::Jobs, std::nullopt), "/v0/agent/sessions/s-1_A/jobs?limit=50");
    EXPECT_EQ(jobs::page_path("s", jobs::PageKind::Jobs, "c 1/2"), "/v0/agent/sessions/s/jobs?limit=50&cursor=c+1%2F2");
    EXPECT_EQ(jobs::page_path("s", jobs::PageKind::Events, "2026-01-01T00:00:00+00:00"),
              "/v0/agent/sessions/s/events?limit=100&after=2026-01-01T00%3A00%3A00%2B00%3A00");
    EXPECT_EQ(jobs::page_path(std::string(256, 'a'), jobs::PageKind::Events, std::nullopt).has_value(), true);
    for (const std::string& bad : {std::string(), std::string(257, 'a'), std::string("a/b"), std::string("a b"),
                                  std::string("\xC3\xA9")}) {
        const auto path = jobs::page_path(bad, jobs::PageKind::Jobs, std::nullopt);
        ASSERT_FALSE(path) << bad;
        EXPECT_EQ(path.error().to_string(), "invalid base URL: Invalid job/session identifier");
    }
}

class AgentJobCommands : public ForwardingFixture {
protected:
    void SetUp() override { start(&agent_jobs::register_commands); }
};

TEST_F(AgentJobCommands, PagesAndCapabilitiesGoOutForTheSignedInAccount) {
    EXPECT_EQ(call("agent_jobs_capabilities"), error("not authenticated (no active session)"));
    sign_in();
    echo_unserved_routes();
    expect_forwarded({
        {"agent_list_jobs", {{"sessionId", "s1"}, {"cursor", nullptr}}, "GET", "/v0/agent/sessions/s1/jobs?limit=50",
         nullptr},
        {"agent_list_jobs", {{"sessionId", "s1"}, {"cursor", "n 2"}}, "GET",
         "/v0/agent/sessions/s1/jobs?limit=50&cursor=n+2", nullptr},
        {"agent_job_events", {{"sessionId", "s1"}, {"after", "e9"}}, "GET",
         "/v0/agent/sessions/s1/events?limit=100&after=e9", nullptr},
        {"agent_jobs_capabilities", nlohmann::json::object(), "GET", "/v0/agent/jobs/capabilities", nullptr},
    });
    const auto before = seen_count();
    EXPECT_EQ(call("agent_list_jobs", {{"sessionId", "a/b"}}),
              error("invalid base URL: Invalid job/session identifier"));
    EXPECT_EQ(seen_count(), before);
}

TEST_F(AgentJobCommands, AJobIsCancelledOnlyWithIdsOfTheJobRule) {
    sign_in();
    echo_unserved_routes();
    const std::string longest(256, 'j');
    expect_forwarded({
        {"agent_cancel_job", {{"sessionId", "s1"}, {"jobId", "j-1"}}, "POST", "/v0/agent/sessions/s1/jobs/j-1/cancel",
         nullptr},
        {"agent_cancel_job", {{"sessionId", "s1"}, {"jobId", "j_1"}, {"forfeitStarted", false}}, "POST",
         "/v0/agent/sessions/s1/jobs/j_1/cancel", nullptr},
        {"agent_cancel_job", {{"sessionId", "s1"}, {"jobId", longest}, {"forfeitStarted", true}}, "POST",
         "/v0/agent/sessions/s1/jobs/" + longest + "/cancel?forfeit_started=true", nullptr},
    });
    const auto before = seen_count();
    for (const auto& [session, job] : std::vector<std::pair<std::string, std::string>>{
             {"s1", std::string(257, 'j')}, {"s1", ""}, {"s1", "a.b"}, {"s1", "a/b"}, {"s.1", "j"}}) {
        EXPECT_EQ(call("agent_cancel_job", {{"sessionId", session}, {"jobId", job}}),
                  error("invalid base URL: Invalid job/session identifier"))
            << session << " " << job;
    }
    EXPECT_EQ(seen_count(), before);
}

TEST_F(AgentJobCommands, AnAnswerForAnAccountThatSignedOutIsDropped) {
    sign_in();
    stand_in_.add_route("GET", "/v0/agent/jobs/capabilities", [this](const test::HttpRequest&) {
        client_->set_access_token(std::nullopt);
        client_->bump_auth_epoch();
        return json_reply(200, {{"kinds", {"render"}}});
    });
    EXPECT_EQ(call("agent_jobs_capabilities"), error("authenticated account changed during request"));
}

}  // namespace
}  // namespace tavik::commands::testing
