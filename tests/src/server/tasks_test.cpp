#include "server/tasks_api.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/server/wait_clock_fake.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::server::tasks {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::json_reply;

nlohmann::json record(const std::string& id, const std::string& status) {
    return {{"task_id", id}, {"type", "image"}, {"status", status}, {"progress", 0.5}, {"extra", true}};
}

class Tasks : public ::testing::Test {
protected:
    void SetUp() override {
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "//", ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
    }
    void TearDown() override { identity_cache::clear(); }

    std::vector<nlohmann::json> posted_bodies() const {
        std::vector<nlohmann::json> bodies;
        for (const auto& request : stand_in_.recorded("POST", "/v0/tasks")) {
            bodies.push_back(nlohmann::json::parse(request.body));
        }
        return bodies;
    }
    std::expected<TaskRecord, ServerError> create(TaskCreateBody body) {
        return runtime::block_on(create_task_with_uncertain_retry(*client_, std::move(body), clock_.clock()));
    }
    static TaskCreateBody body() { return new_create_body("image", {{"prompt", "a cat"}}, {}, {}, {}, {}); }

    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
    test::FakeWaitClock clock_;
};

TEST_F(Tasks, UncertainOutcomesAreRepeatedWithOneKeyAndOthersEndAtOnce) {
    struct Case {
        const char* name;
        std::vector<HttpReply> replies;
        bool ok;
        std::vector<std::chrono::milliseconds> waits;
        std::string error;
    };
    const std::vector<Case> cases{
        {"409 three times", {json_reply(409, "busy"), json_reply(409, "busy"), json_reply(409, "busy"),
                             json_reply(200, record("t1", "queued"))}, true, {150ms, 300ms, 600ms}, ""},
        {"503 three times", {json_reply(503, "down"), json_reply(503, "down"), json_reply(503, "down"),
                             json_reply(200, record("t1", "queued"))}, true, {150ms, 300ms, 600ms}, ""},
        {"a 2xx that is no task record", {json_reply(200, {{"nope", 1}}), json_reply(200, record("t1", "queued"))},
         true, {150ms}, ""},
        {"400", {json_reply(400, "bad params")}, false, {}, "unexpected status 400: \"bad params\""},
        {"403", {json_reply(403, {{"detail", "no credits"}})}, false, {}, "forbidden: no credits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_in_.clear_requests();
        clock_ = test::FakeWaitClock();
        stand_in_.script("POST", "/v0/tasks", c.replies);
        const TaskCreateBody sent = body();
        auto created = create(sent);
        ASSERT_EQ(created.has_value(), c.ok) << (created ? "" : created.error().to_string());
        if (created) {
            EXPECT_EQ(created->task_id, "t1");
        } else {
            EXPECT_EQ(created.error().to_string(), c.error);
        }
        EXPECT_EQ(clock_.waits(), c.waits);
        const auto bodies = posted_bodies();
        ASSERT_EQ(bodies.size(), c.waits.size() + 1);
        for (const auto& b : bodies) EXPECT_EQ(b["idempotency_key"], sent.idempotency_key);
        const auto requests = stand_in_.recorded("POST", "/v0/tasks");
        EXPECT_EQ(requests[0].target, "/v0/tasks") << "one / before v0";
        EXPECT_EQ(requests[0].header("X-Tavik-Client-Version"), "0.80.0");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
    }
}

TEST_F(Tasks, ATransportFailureKeepsRetryingUntil360Seconds) {
    // Port 1 on loopback refuses at once: every attempt is a Network error.
    auto closed = TavikServerClient::create(ServerConfig{"http://127.0.0.1:1", ""});
    ASSERT_TRUE(closed);
    closed->set_access_token("token-1");
    auto created = runtime::block_on(create_task_with_uncertain_retry(*closed, body(), clock_.clock()));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, ServerError::Kind::Network);
    const auto waits = clock_.waits();
    ASSERT_GE(waits.size(), 6u);
    EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 6),
              (std::vector<std::chrono::milliseconds>{150ms, 300ms, 600ms, 1200ms, 2000ms, 2000ms}));
    std::chrono::milliseconds total{};
    for (auto w : waits) total += w;
    EXPECT_GE(total, 360s);
    EXPECT_LT(total - waits.back(), 360s) << "the first failure seen after 360 s ends it";
}

TEST_F(Tasks, TheScopedCreationSendsTheSameKeyAfterReauthentication) {
    stand_in_.add_account("token-2", "acct-a");
    stand_in_.on_request([this](const test::HttpRequest&) { client_->set_access_token("token-2"); });
    stand_in_.script("POST", "/v0/tasks", {json_reply(401, {}), json_reply(200, record("t9", "queued"))});
    auto created = runtime::block_on(
        create_task_scoped(*client_, "video", {{"seconds", 4}}, std::nullopt, std::nullopt, std::nullopt,
                           clock_.clock()));
    ASSERT_TRUE(created) << created.error().to_string();
    const auto bodies = posted_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], bodies[1]);
    EXPECT_EQ(bodies[0].size(), 3u) << bodies[0].dump();
    EXPECT_EQ(bodies[0]["type"], "video");
    EXPECT_TRUE(clock_.waits().empty()) << "a 401 is not an uncertain outcome";
    const auto requests = stand_in_.recorded("POST", "/v0/tasks");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-2");
}

TEST_F(Tasks, AChatJobNeedsTheServersPersistentJobSupport) {
    const AccountBearer account{"acct-a", "token-1", stand_in_.base_url(), client_->auth_epoch()};
    for (const nlohmann::json& capabilities :
         {nlohmann::json{{"version", 2}}, nlohmann::json{{"version", 1.0}}, nlohmann::json::object()}) {
        stand_in_.clear_requests();
        stand_in_.script("GET", "/v0/agent/jobs/capabilities", {json_reply(200, capabilities)});
        auto created = runtime::block_on(create_task_with_account(*client_, account, "chat", {}, std::nullopt,
                                                                  std::nullopt, nlohmann::json{{"job", 1}},
                                                                  std::nullopt, clock_.clock()));
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().to_string(), "unexpected status 501: Server does not support persistent chat jobs");
        EXPECT_TRUE(posted_bodies().empty()) << capabilities.dump();
    }
    stand_in_.script("GET", "/v0/agent/jobs/capabilities", {json_reply(200, {{"version", 1}})});
    stand_in_.script("POST", "/v0/tasks", {json_reply(200, record("t2", "queued"))});
    auto created = runtime::block_on(create_task_with_account(*client_, account, "chat", {}, "p1", std::nullopt,
                                                              nlohmann::json{{"job", 1}}, "team-1", clock_.clock()));
    ASSERT_TRUE(created) << created.error().to_string();
    const auto bodies = posted_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["chat_job"], (nlohmann::json{{"job", 1}}));
    EXPECT_EQ(bodies[0]["credential_team_id"], "team-1");
    // The key order of the body is the record's.
    const auto raw = stand_in_.recorded("POST", "/v0/tasks")[0].body;
    EXPECT_LT(raw.find("\"type\""), raw.find("\"params\""));
    EXPECT_LT(raw.find("\"credential_team_id\""), raw.find("\"idempotency_key\""));
}

TEST_F(Tasks, ListCancelAndCountSendTheirQueriesAndMapRefusals) {
    stand_in_.add_route("GET", "/v0/tasks", [](const test::HttpRequest&) {
        return json_reply(200, nlohmann::json::array({record("a", "running")}));
    });
    auto listed = runtime::block_on(list_tasks_for_result_slots(*client_, 20, std::nullopt));
    ASSERT_TRUE(listed) << listed.error().to_string();
    EXPECT_EQ(listed->at(0).progress, 0.5);
    ASSERT_TRUE(runtime::block_on(list_tasks_for_result_slots(*client_, 5, std::vector<std::string>{})));
    ASSERT_TRUE(runtime::block_on(list_tasks_for_result_slots(*client_, 5, std::vector<std::string>{"g 1", "g2"})));
    const auto lists = stand_in_.recorded("GET", "/v0/tasks");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].query, "limit=20&category=generation");
    EXPECT_EQ(lists[1].query, "limit=5&category=generation&graph_result_ids=");
    EXPECT_EQ(lists[2].query_param("graph_result_ids"), "g 1,g2");
    EXPECT_EQ(lists[0].header("X-Tavik-Client-Version"), "");

    stand_in_.script("DELETE", "/v0/tasks/{}", {json_reply(403, {{"detail", "not yours"}}), json_reply(204, "")});
    auto refused = runtime::block_on(cancel_task(*client_, "t1", false));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_status(403)) << refused.error().to_string();
    EXPECT_TRUE(runtime::block_on(cancel_task(*client_, "t1", true)));
    const auto cancels = stand_in_.recorded("DELETE", "/v0/tasks/t1");
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(cancels[0].query, "");
    EXPECT_EQ(cancels[1].query, "forfeit_started=true");

    stand_in_.script("GET", "/v0/tasks/active-count", {json_reply(200, {{"count", 3}})});
    auto count = runtime::block_on(active_generation_count(*client_));
    ASSERT_TRUE(count) << count.error().to_string();
    EXPECT_EQ(*count, 3u);
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/tasks/active-count")[0].query, "category=generation");
}

TEST_F(Tasks, PollingRidesOutAnOutageAndEndsAtTheFinalStatus) {
    std::vector<HttpReply> replies(6, json_reply(503, "down"));
    replies.push_back(json_reply(200, record("t 1", "running")));
    replies.push_back(json_reply(503, "down"));
    replies.push_back(json_reply(200, record("t 1", "Completed")));
    replies.push_back(json_reply(200, record("t 1", "completed")));
    stand_in_.script("GET", "/v0/tasks/{}", replies);
    ipc::testing::FakeApp app;
    runtime::block_on(poll_until_terminal(&app, *client_, "t 1", clock_.clock()));
    EXPECT_EQ(clock_.waits(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 30s, 30s, 2s, 2s, 2s}));
    const auto events = app.emitted();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].event, "gen-task-progress");
    EXPECT_EQ(events[0].payload, (nlohmann::json{{"task_id", "t 1"}, {"status", "running"}, {"progress", 0.5},
                                                 {"progress_message", nullptr}, {"result_url", nullptr},
                                                 {"error", nullptr}}));
    EXPECT_EQ(events[1].payload["status"], "Completed") << "not final: the status is case-sensitive";
    EXPECT_EQ(events[3].event, "gen-task-done");
    EXPECT_EQ(events[3].payload, (nlohmann::json{{"task_id", "t 1"}, {"ok", true}, {"error", nullptr}}));
    EXPECT_EQ(stand_in_.recorded()[0].target, "/v0/tasks/t%201");
}

TEST_F(Tasks, AFailedTaskEndsThePollWithItsError) {
    auto failed = record("t2", "failed");
    failed["error"] = "model refused";
    stand_in_.script("GET", "/v0/tasks/{}", {json_reply(200, failed)});
    ipc::testing::FakeApp app;
    runtime::block_on(poll_until_terminal(&app, *client_, "t2", clock_.clock()));
    const auto events = app.emitted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload, (nlohmann::json{{"task_id", "t2"}, {"ok", false}, {"error", "model refused"}}));
}

TEST_F(Tasks, TheStreamHandsOverChunkedEventsAndMapsARefusal) {
    HttpReply stream;
    stream.body = "data: {\"task_id\":\"t1\",\"status\":\"running\"}\n\ndata: {\"task_id\":\"t1\",\"status\":\"completed\"}\n\n";
    stream.content_type = "text/event-stream";
    stream.declare_length = false;
    stream.piece_size = 16;
    stream.piece_delay = std::chrono::milliseconds(1);
    stand_in_.script("GET", "/v0/tasks/{}/stream", {stream, json_reply(403, {{"detail", "not yours"}})});
    std::string received;
    auto read = runtime::block_on(connect_task_stream(*client_, "t1", [&](std::string_view bytes) {
        received.append(bytes);
        return true;
    }));
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(received, stream.body);
    received.clear();
    auto refused = runtime::block_on(connect_task_stream(*client_, "t1", [&](std::string_view bytes) {
        received.append(bytes);
        return true;
    }));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "forbidden: not yours");
    EXPECT_TRUE(received.empty()) << "a refusal's body is not handed over as events";
}

TEST(TaskCache, CachedPathFindsOnlyANonEmptyFileWithAKnownExtension) {
    test::ScratchDir scratch("task-cache");
    const auto dir = scratch.path();
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name) << bytes;
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases{
        {"nothing", [] {}, std::nullopt},
        {"empty png", [&] { write("r1.png", ""); }, std::nullopt},
        {"jpeg is not an extension", [&] { write("r1.jpeg", "x"); }, std::nullopt},
        {"upper-case PNG", [&] { write("r1.PNG", "x"); }, std::nullopt},
        {"a folder", [&] { std::filesystem::create_directory(dir / "r1.mp4"); }, std::nullopt},
        {"a link to a file", [&] {
             write("target.bin", "x");
             std::filesystem::create_symlink(dir / "target.bin", dir / "r1.mov");
         }, std::nullopt},
        {"another stem", [&] { write("r10.webm", "x"); }, std::nullopt},
        {"webm", [&] { write("r1.webm", "x"); }, "r1.webm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        const auto found = cached_path(dir, "r1");
        if (c.found) {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, dir / *c.found);
        } else {
            EXPECT_FALSE(found);
        }
    }
    EXPECT_FALSE(cached_path(dir / "missing", "r1"));
}

}  // namespace
}  // namespace tavik::server::tasks
