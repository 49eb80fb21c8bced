#include "commands/analytics.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "app/dev_qa.hpp"
#include "ipc/dispatch.hpp"
#include "server/client.hpp"
#include "support/loopback_http_server.hpp"

namespace tavik::commands::analytics {
namespace {

using nlohmann::json;

class AnalyticsBatch : public ::testing::Test {
protected:
    void SetUp() override {
        auto client = server::TavikServerClient::create(server::ServerConfig{});
        ASSERT_TRUE(client);
        client_ = std::make_shared<server::TavikServerClient>(std::move(*client));
        app_.managed().manage(client_);
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_TRUE(dev_qa::register_commands(dispatcher_));
    }
    // The settings file never keeps an API key: the bearer is the session's.
    void use_base(std::string base, std::string bearer = "key-1") {
        ASSERT_TRUE(runtime::block_on(client_->update_config(server::ServerConfig{std::move(base), ""})));
        client_->set_access_token(std::move(bearer));
    }
    std::string call(const std::string& command, const json& args) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, r)));
        return ipc::testing::show(r.wait());
    }

    test::LoopbackHttpServer server_;
    std::shared_ptr<server::TavikServerClient> client_;
    ipc::CommandDispatcher dispatcher_;
    ipc::testing::FakeApp app_;
};

TEST_F(AnalyticsBatch, PostsTheEventsAsGivenWithTheBearer) {
    std::vector<test::HttpRequest> seen;
    std::mutex mutex;
    server_.route("POST", "/v0/analytics/track", [&](const test::HttpRequest& request) {
        std::lock_guard lock(mutex);
        seen.push_back(request);
        return test::HttpReply{204, ""};
    });
    use_base(server_.url("") + "///");
    const json events = json::array({json{{"name", "open"}, {"n", 1}}, "raw", json::array({1, 2})});
    EXPECT_EQ(call("track_analytics_batch", {{"events", events}}), "json:null");
    EXPECT_EQ(call("track_analytics_batch", {{"events", json::array()}}), "json:null");
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(json::parse(seen[0].body), (json{{"events", events}}));
    EXPECT_EQ(seen[1].body, R"({"events":[]})");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer key-1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(AnalyticsBatch, FailuresAreReportedOnceWithoutRetry) {
    server_.route("POST", "/v0/analytics/track",
                  [](const test::HttpRequest&) { return test::HttpReply{401, "token expired", "text/plain"}; });
    use_base(server_.url(""));
    EXPECT_EQ(call("track_analytics_batch", {{"events", json::array({1})}}),
              "error:\"analytics track failed: 401 token expired\"");
    EXPECT_EQ(server_.hits("/v0/analytics/track"), 1u);

    // Nothing listening: the HTTP client's own description.
    use_base("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()));
    const std::string refused = call("track_analytics_batch", {{"events", json::array()}});
    EXPECT_TRUE(refused.starts_with("error:\"")) << refused;
    EXPECT_EQ(refused.find("analytics track failed"), std::string::npos) << refused;

    // A server that takes the request and hangs up without an answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::atomic<int> accepted{0};
    std::thread hang_up([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        ++accepted;
        char buffer[4096];
        (void)::recv(peer, buffer, sizeof buffer, 0);
        ::close(peer);
    });
    use_base("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    const std::string unanswered = call("track_analytics_batch", {{"events", json::array({1})}});
    ::shutdown(listener, SHUT_RDWR);
    hang_up.join();
    ::close(listener);
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_TRUE(unanswered.starts_with("error:\"")) << unanswered;
    EXPECT_EQ(unanswered.find("analytics track failed"), std::string::npos) << unanswered;

    // A bearer never travels in the clear to another host: such an address
    // is refused as the server's address already.
    EXPECT_FALSE(runtime::block_on(client_->update_config(server::ServerConfig{"http://example.test", ""})));

    const std::string missing = call("track_analytics_batch", json::object());
    EXPECT_NE(missing.find("events"), std::string::npos) << missing;
}

TEST_F(AnalyticsBatch, DevelopmentQaRefusesInThisBuild) {
    const std::string only_dev =
        "error:{\"code\":\"Io\",\"details\":\"QA is available only in development builds.\"}";
    EXPECT_EQ(call("dev_qa_submit", {{"verdict", "pass"}, {"note", "n"}, {"attachments", {1}}}), only_dev);
    EXPECT_EQ(call("dev_qa_submit", {{"verdict", "fail"}, {"note", ""}}), only_dev);
    EXPECT_EQ(call("dev_qa_read", json::object()), only_dev);
    EXPECT_EQ(call("dev_qa_quit", json::object()), only_dev);
    EXPECT_EQ(call("dev_qa_capture", json::object()),
              "error:{\"code\":\"Io\",\"details\":\"Screen capture is available in macOS development QA. "
              "Attach an image file instead.\"}");
}

}  // namespace
}  // namespace tavik::commands::analytics
