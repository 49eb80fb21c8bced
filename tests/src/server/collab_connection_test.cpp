#include "server/collab_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "src/server/collab_manual_clock.hpp"
#include "support/loopback_http_server.hpp"
#include "support/wait_until.hpp"

namespace tavik::server::collab {
namespace {

using namespace std::chrono_literals;

TEST(CollabConnection, SocketUrls) {
    struct Row {
        const char* base;
        const char* project;
        const char* bearer;
        const char* device;
        const char* url;
    } rows[] = {
        {"https://api.example.com/", "p1", "tok", "dev", "wss://api.example.com/v0/ws/canvas/p1?token=tok&device=dev"},
        {"http://127.0.0.1:8080///", "p1", "t", "d", "ws://127.0.0.1:8080/v0/ws/canvas/p1?token=t&device=d"},
        {"HTTPS://api.example.com", "p", "t", "d", "HTTPS://api.example.com/v0/ws/canvas/p?token=t&device=d"},
        {"api.example.com", "p", "t", "d", "api.example.com/v0/ws/canvas/p?token=t&device=d"},
        {"https://h", "a b/c?#%", "x+y/z=", "d=1 2", "wss://h/v0/ws/canvas/a%20b%2Fc%3F%23%25?token=x%2By%2Fz%3D&device=d%3D1%202"},
    };
    for (const auto& row : rows) EXPECT_EQ(ws_url(row.base, row.project, row.bearer, row.device), row.url) << row.base;
}

TEST(CollabConnection, AddressesOfSocketUrls) {
    auto secure = address("wss://api.example.com/v0/ws/canvas/p?token=t");
    ASSERT_TRUE(secure);
    EXPECT_TRUE(secure->tls);
    EXPECT_EQ(secure->port, 443);
    EXPECT_EQ(secure->host_header, "api.example.com");
    EXPECT_EQ(secure->target, "/v0/ws/canvas/p?token=t");
    auto plain = address("ws://[::1]:9001/v0/ws/canvas/p");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "::1");
    EXPECT_EQ(plain->port, 9001);
    EXPECT_EQ(plain->host_header, "[::1]:9001");
    EXPECT_EQ(address("ws://h/x")->port, 80);
    EXPECT_FALSE(address("HTTPS://h/v0/ws/canvas/p")) << "the bearer never leaves on another transport";
    EXPECT_FALSE(address("api.example.com/v0"));
}

TEST(CollabConnection, RefusedUpgradesBecomeBadStatusAndTheRestNetwork) {
    auto refused = connect_failure({Reach::Answered, "declined", reconnect::HttpAnswer{500, "bad \xff"}});
    EXPECT_EQ(refused.error, ServerError::bad_status(500, "bad \xEF\xBF\xBD"));
    EXPECT_EQ(refused.reach, Reach::Answered);
    auto lost = connect_failure({Reach::Unreachable, "connect timed out", std::nullopt});
    EXPECT_EQ(lost.error.to_string(), "network error: connect timed out");
    EXPECT_EQ(lost.reach, Reach::Unreachable);
}

TEST(CollabConnection, JitterStaysWithinAQuarter) {
    const auto at = [](std::int64_t nanos) {
        return std::chrono::system_clock::time_point(std::chrono::seconds(100) + std::chrono::nanoseconds(nanos));
    };
    struct Row {
        std::chrono::milliseconds d;
        std::int64_t nanos;
        std::chrono::milliseconds expected;
    } rows[] = {
        {1ms, 999'999'999, 1ms},     // half is 0: unchanged
        {1000ms, 0, 750ms},          // the low end
        {1000ms, 499, 1249ms},          // r = nanoseconds mod 500: the high end
        {1000ms, 500, 750ms},           // wraps
        {3000ms, 123'456'789, 3039ms},  // 123456789 mod 1500 = 789
        {30'000ms, 999'999'999, 32'499ms},  // mod 15000 = 9999
    };
    for (const auto& row : rows) EXPECT_EQ(jittered(row.d, at(row.nanos)), row.expected) << row.d.count();
    EXPECT_EQ(jittered(1000ms, std::chrono::system_clock::time_point(-std::chrono::seconds(5))), 750ms)
        << "a clock before 1970 adds nothing";
}

TEST(CollabConnection, BackoffDoublesToItsCeilingAndUnreachableWaitsAtMostThreeSeconds) {
    std::chrono::milliseconds backoff = kFirstBackoff;
    std::vector<std::int64_t> answered, unreachable;
    for (int i = 0; i < 7; ++i) {
        answered.push_back(backoff_wait(backoff, Reach::Answered).count());
        unreachable.push_back(backoff_wait(backoff, Reach::Unreachable).count());
        backoff = next_backoff(backoff);
    }
    EXPECT_EQ(answered, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(unreachable, (std::vector<std::int64_t>{1000, 2000, 3000, 3000, 3000, 3000, 3000}));
}

class CollabWaits : public ::testing::Test {
protected:
    void SetUp() override { set_time_source(clock_); }
    void TearDown() override { set_time_source(nullptr); }
    std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
};

TEST_F(CollabWaits, AWakeUpEndsTheWaitOnlyWhileTheServerIsUnreachable) {
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->notify();  // held for the next wait
    EXPECT_TRUE(runtime::block_on(wait_out_backoff(*mailbox, 20s, Reach::Unreachable)));
    EXPECT_EQ(clock_->live_delays(1h), std::vector<std::chrono::milliseconds>{}) << "its timer was cancelled";

    mailbox->notify();
    std::atomic<bool> done{false};
    runtime::spawn([](std::shared_ptr<Mailbox> box, std::atomic<bool>* flag) -> runtime::Task<void> {
        co_await wait_out_backoff(*box, 20s, Reach::Answered);
        flag->store(true);
    }(mailbox, &done));
    ASSERT_TRUE(test::wait_until_true([&] { return clock_->live_delays(1h).size() == 1; }));
    EXPECT_EQ(clock_->live_delays(1h), std::vector<std::chrono::milliseconds>{15s});
    EXPECT_FALSE(done.load());
    clock_->fire_up_to(1h);
    ASSERT_TRUE(test::wait_until_true([&] { return done.load(); }));
}

TEST_F(CollabWaits, AbortEndsEveryWait) {
    auto mailbox = std::make_shared<Mailbox>();
    std::atomic<int> ended{0};
    auto sleeper = [](std::shared_ptr<Mailbox> box, std::atomic<int>* count) -> runtime::Task<void> {
        const bool slept = co_await sleep_unless_aborted(*box, 5s);
        if (!slept) count->fetch_add(1);
    };
    runtime::spawn(sleeper(mailbox, &ended));
    ASSERT_TRUE(test::wait_until_true([&] { return clock_->live_delays(1h).size() == 1; }));
    mailbox->abort();
    ASSERT_TRUE(test::wait_until_true([&] { return ended.load() == 1; }));
    EXPECT_FALSE(mailbox->wake()) << "nobody reads an aborted mailbox";
}

TEST(CollabConnectionOpen, AClosedPortIsUnreachableAndARefusedUpgradeAnswered) {
    Connection connection;
    const std::string closed = "ws://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/v0/ws/canvas/p";
    auto refused = runtime::block_on(open(closed, connection));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reach, Reach::Unreachable);

    test::LoopbackHttpServer server;
    server.fallback([](const test::HttpRequest&) { return test::HttpReply{500, "no sockets here", "text/plain"}; });
    const std::string answered = "ws://127.0.0.1:" + std::to_string(server.port()) + "/v0/ws/canvas/p?token=secret";
    auto declined = runtime::block_on(open(answered, connection));
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().reach, Reach::Answered);
    ASSERT_TRUE(declined.error().answer);
    EXPECT_EQ(declined.error().answer->status, 500);
    EXPECT_EQ(declined.error().answer->body, "no sockets here");
    EXPECT_EQ(connect_failure(declined.error()).error.to_string(), "unexpected status 500: no sockets here");
}

TEST(CollabConnectionOpen, AListenerThatNeverAcceptsTimesOutAsUnreachable) {
    // A listener with a backlog of one that never accepts: once its queue is
    // full the kernel leaves further connection attempts unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    Connection connection;
    const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v0/ws/canvas/p";
    auto opened = runtime::block_on(open(url, connection, std::chrono::milliseconds(300)));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().reach, Reach::Unreachable);
    EXPECT_EQ(opened.error().message, "connect timed out");
    for (int filler : fillers) ::close(filler);
    ::close(listener);
}

}  // namespace
}  // namespace tavik::server::collab
