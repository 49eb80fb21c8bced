#include "subscription_runtime/auth_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::subscription_runtime {
namespace {

constexpr const char* kListenerHostId = "urn:uuid:9f0c2a4e-3b1d-4c5e-8f7a-0123456789ab";
const ProviderEndpoints kListenerEndpoints{.auth_origin = "https://auth.test"};

using WaitResult = std::expected<VerifiedCallback, ListenerError>;

// A plain client socket to the listener; reads what comes back until the
// listener closes (or 30 s pass).
class BrowserPeer {
public:
    explicit BrowserPeer(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BrowserPeer() { ::close(fd_); }
    BrowserPeer(const BrowserPeer&) = delete;
    BrowserPeer& operator=(const BrowserPeer&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    std::string answer() const {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string round_trip(std::uint16_t port, const std::string& request) {
    BrowserPeer peer(port);
    peer.send(request);
    return peer.answer();
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

struct Started {
    std::uint16_t port = 0;
    std::string state;
    CancelSender cancel;
    std::future<WaitResult> result;
};

Started start(std::chrono::steady_clock::duration deadline = kSignInDeadline) {
    auto bound = runtime::block_on(BrowserSignIn::bind(ClientConfiguration{"client-1", false}, kListenerHostId));
    EXPECT_TRUE(bound.has_value());
    BrowserSignIn sign_in = std::move(*bound).with_locale("en").with_deadline(deadline);
    auto [sender, receiver] = cancel_channel();
    Started started{*sign_in.redirect_uri().port, std::string(sign_in.pending().state().expose()),
                    std::move(sender), {}};
    EXPECT_EQ(sign_in.redirect_uri().href(),
              "http://127.0.0.1:" + std::to_string(started.port) + "/auth/callback");
    started.result = std::async(std::launch::async, [sign_in = std::move(sign_in), receiver]() mutable {
        return runtime::block_on(BrowserSignIn::wait(std::move(sign_in), receiver, kListenerEndpoints));
    });
    return started;
}

std::string get(std::uint16_t port, const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

TEST(AuthListenerTest, StrayRequestsLeaveTheWaitGoingUntilTheCallbackWhichIsAnsweredWhenTheFlowFinishes) {
    Started s = start();
    // A browser's idle spare connection: closed unanswered after 2 s.
    BrowserPeer idle(s.port);
    ASSERT_TRUE(idle.connected());

    EXPECT_EQ(status_line(round_trip(s.port, get(s.port, "/favicon.ico"))), "HTTP/1.1 404 Not Found");
    const std::string callback = "/auth/callback?code=abc&state=" + s.state;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
    const struct {
        const char* name;
        std::string request;
    } malformed[] = {
        {"two host lines", get(s.port, callback, host)},
        {"version 1.0", "GET " + callback + " HTTP/1.0\r\n" + host + "\r\n"},
        {"host names localhost", "GET " + callback + " HTTP/1.1\r\nHost: localhost:" + std::to_string(s.port) +
                                     "\r\n\r\n"},
        {"a head over 16 KiB", get(s.port, callback, "X-Pad: " + std::string(16384, 'a') + "\r\n")},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_line(round_trip(s.port, c.request)), "HTTP/1.1 400 Bad Request");
    }
    EXPECT_EQ(idle.answer(), "");
    // A head of exactly 16384 bytes is still read.
    const std::string base = get(s.port, "/other", "X-Pad: \r\n");
    const std::string exact = get(s.port, "/other", "X-Pad: " + std::string(16384 - base.size(), 'b') + "\r\n");
    ASSERT_EQ(exact.size(), kMaxCallbackHead);
    EXPECT_EQ(status_line(round_trip(s.port, exact)), "HTTP/1.1 404 Not Found");
    ASSERT_EQ(s.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    BrowserPeer browser(s.port);
    browser.send(get(s.port, callback));
    WaitResult result = s.result.get();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->grant.code.expose(), "abc");
    // The listener is closed once the wait has ended.
    EXPECT_FALSE(BrowserPeer(s.port).connected());
    // The browser's tab keeps loading until the flow reports its outcome.
    auto page = std::async(std::launch::async, [&browser] { return browser.answer(); });
    EXPECT_EQ(page.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    result->completion.finish(server::login_result_page::Outcome::Success);
    const std::string answer = page.get();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Login complete"), std::string::npos);
}

TEST(AuthListenerTest, ADroppedCompletionShowsTheCancelledPage) {
    Started s = start();
    BrowserPeer browser(s.port);
    browser.send(get(s.port, "/auth/callback?code=abc&state=" + s.state));
    {
        WaitResult result = s.result.get();
        ASSERT_TRUE(result.has_value());
    }
    const std::string answer = browser.answer();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Sign-in cancelled"), std::string::npos);
}

TEST(AuthListenerTest, ACallbackThatFailsVerificationEndsTheWaitWithItsPage) {
    const struct {
        const char* name;
        std::string query;  // after the right state
        bool wrong_state;
        const char* status;
        AuthorizationError error;
    } table[] = {
        {"declined", "&error=access_denied", false, "HTTP/1.1 200 OK", AuthorizationError::Declined},
        {"wrong state", "&code=abc", true, "HTTP/1.1 400 Bad Request", AuthorizationError::Unverified},
        {"provider error", "&error=server_error", false, "HTTP/1.1 400 Bad Request", AuthorizationError::Incomplete},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Started s = start();
        const std::string state = c.wrong_state ? std::string("x") : s.state;
        const std::string answer = round_trip(s.port, get(s.port, "/auth/callback?state=" + state + c.query));
        EXPECT_EQ(status_line(answer), c.status);
        WaitResult result = s.result.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ListenerError::Kind::Authorization);
        EXPECT_EQ(result.error().authorization, c.error);
    }
}

TEST(AuthListenerTest, TheCancelFlagAndTheDeadlineEndTheWait) {
    Started cancelled = start();
    cancelled.cancel.raise();
    WaitResult first = cancelled.result.get();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message(), "Sign-in was cancelled.");

    // Even while a connection is being read.
    Started mid_read = start();
    BrowserPeer slow(mid_read.port);
    slow.send("GET /auth/callback");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mid_read.cancel.raise();
    WaitResult second = mid_read.result.get();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, ListenerError::Kind::Cancelled);
    EXPECT_EQ(slow.answer(), "");

    Started expiring = start(std::chrono::milliseconds(300));
    WaitResult third = expiring.result.get();
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().message(), "Sign-in expired. Start again.");
}

}  // namespace
}  // namespace tavik::subscription_runtime
