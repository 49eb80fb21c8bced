// The control server as a client meets it, driven with curl: refusals
// before the body, the JSON-RPC frame and its key order, strict params, a
// slow method that never holds up "status", the endpoint file's life, and
// another account's program turned away at the door.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/control_server.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-control/endpoint_file.hpp"

namespace tavik::control {
namespace {

namespace fs = std::filesystem;

struct CurlAnswer {
    int status = 0;
    std::string body;
};

std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Runs curl (after `prefix`, e.g. setpriv) and splits the status line off.
CurlAnswer run_curl(const std::string& arguments, const std::string& prefix = {}) {
    const std::string command =
        prefix + "curl -s --max-time 60 -o - -w '\\n%{http_code}' " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    CurlAnswer answer;
    if (pipe == nullptr) return answer;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    const std::size_t cut = out.rfind('\n');
    if (cut == std::string::npos) return answer;
    answer.body = out.substr(0, cut);
    answer.status = std::atoi(out.c_str() + cut + 1);
    return answer;
}

class ControlServerOverHttp : public ::testing::Test {
protected:
    void SetUp() override {
        methods.sessions = [this] {
            std::lock_guard lock(mutex);
            return sessions;
        };
        methods.session_start = [this](SessionStart request) -> std::expected<SessionStarted, ControlError> {
            ++method_calls;
            std::unique_lock lock(mutex);
            start_entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [this] { return release_start; });
            return SessionStarted{"s1", "http://127.0.0.1:1/mcp/x", "p1", "purpose " + request.purpose};
        };
        methods.card_answer = [this](CardAnswer) -> std::expected<void, ControlError> {
            ++method_calls;
            return std::unexpected(ControlError::make(-32006, "no such card", "use the card id"));
        };
        methods.session_end = [this](SessionEnd request) -> std::expected<void, std::string> {
            ++method_calls;
            if (request.session_id == "s1") return {};
            return std::unexpected("no open session " + request.session_id);
        };
        methods.answered = [this] { ++answered; };
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            release_start = true;
        }
        changed.notify_all();
        server.stop();
    }

    void start() {
        ASSERT_TRUE(server.start(methods, dir, "0.80.0"));
        auto endpoint = Endpoint::read(dir);
        ASSERT_TRUE(endpoint && endpoint->has_value());
        published = **endpoint;
    }

    std::string url(std::string_view path = "/control") const {
        return "http://127.0.0.1:" + std::to_string(published.port) + std::string(path);
    }
    std::string bearer() const { return "-H " + shell_quoted("Authorization: Bearer " + published.token) + " "; }
    CurlAnswer post(const std::string& body, const std::string& extra = {}) {
        return run_curl(bearer() + extra + "-H 'Content-Type: application/json' --data-binary " + shell_quoted(body) +
                        " " + url());
    }

    test::ScratchDir scratch{"control-server"};
    fs::path dir = scratch.path() / "data";
    ControlMethods methods;
    ControlServer server;
    Endpoint published;
    std::atomic<int> method_calls{0};
    std::atomic<int> answered{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SessionInfo> sessions;
    bool start_entered = false;
    bool release_start = false;
};

TEST_F(ControlServerOverHttp, RefusesBeforeTheBody) {
    start();
    const std::string body = shell_quoted(R"({"id":1,"method":"session.end","params":["s1","x"]})");
    struct Case {
        std::string arguments;
        int status;
        std::string reason;
    } cases[] = {
        {"--data-binary " + body + " " + url(), 401, "missing_token"},
        {"-H 'Authorization: bearer " + published.token + "' --data-binary " + body + " " + url(), 401, "missing_token"},
        {"-H 'Authorization: Bearer " + published.token + "x' --data-binary " + body + " " + url(), 401, "wrong_token"},
        {bearer() + "-H 'Origin: null' --data-binary " + body + " " + url(), 403, "browser_origin"},
        {bearer() + "-H 'Host: 127.0.0.1' --data-binary " + body + " " + url(), 403, "foreign_host"},
        {bearer() + "-H 'Host: LOCALHOST:" + std::to_string(published.port) + "' --data-binary " + body + " " + url(),
         403, "foreign_host"},
        {bearer() + url(), 404, "not_found"},
        {bearer() + "--data-binary " + body + " " + url("/control?x=1"), 404, "not_found"},
        {url(), 401, "missing_token"},
        {url("/control?x=1"), 401, "missing_token"},
        // A client that waits for "100 Continue" is refused without it.
        {"-H 'Expect: 100-continue' --data-binary " + body + " " + url(), 401, "missing_token"},
    };
    for (const auto& c : cases) {
        const CurlAnswer answer = run_curl(c.arguments);
        EXPECT_EQ(answer.status, c.status) << c.arguments;
        EXPECT_EQ(answer.body, R"({"error":")" + c.reason + R"("})") << c.arguments;
    }
    EXPECT_EQ(method_calls.load(), 0);
    EXPECT_EQ(answered.load(), 0);
}

TEST_F(ControlServerOverHttp, AnswersJsonRpcFramesWithSortedKeys) {
    start();
    const std::string pid = std::to_string(::getpid());
    struct Case {
        std::string body;
        std::string answer;
    } cases[] = {
        {R"({"id":7,"jsonrpc":"2.0","method":"status"})",
         R"({"id":7,"jsonrpc":"2.0","result":{"pid":)" + pid + R"(,"sessions":[],"version":"0.80.0"}})"},
        {R"({"method":"status","params":[1,2]})",
         R"({"id":null,"jsonrpc":"2.0","result":{"pid":)" + pid + R"(,"sessions":[],"version":"0.80.0"}})"},
        {"not json",
         R"({"error":{"code":-32601,"data":{"hint":"tavik --help"},"message":"unknown method "},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":"a","method":"session.end","params":{"session_id":"s1"}})",
         R"({"error":{"code":-32602,"data":{"hint":"tavik --help"},"message":"invalid params: missing field `summary`"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"session.end","params":{"session_id":"s1","summary":"done"}})",
         R"({"id":2,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":3,"method":"session.end","params":["s2","done"]})",
         R"({"error":{"code":-32004,"data":{"hint":"tavik status lists the open sessions"},"message":"no open session s2"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"card.answer","params":{"session_id":"s1","card":"c","approve":true}})",
         R"({"error":{"code":-32006,"data":{"hint":"use the card id"},"message":"no such card"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"id":5,"method":"card.answer","params":{"session_id":"s1","card":"c","approve":"true"}})", "(-32602)"},
        {R"({"id":6,"method":"projects"})", "(-32601)"},
        {R"({"id":[1],"method":"nope"})",
         R"({"error":{"code":-32601,"data":{"hint":"tavik --help"},"message":"unknown method nope"},"id":[1],"jsonrpc":"2.0"})"},
    };
    int expected_answers = 0;
    for (const auto& c : cases) {
        const CurlAnswer answer = post(c.body);
        ++expected_answers;
        EXPECT_EQ(answer.status, 200) << c.body;
        if (c.answer.starts_with("(")) {
            const std::string code = c.answer.substr(1, c.answer.size() - 2);
            EXPECT_NE(answer.body.find(R"("code":)" + code), std::string::npos) << answer.body;
        } else {
            EXPECT_EQ(answer.body, c.answer) << c.body;
        }
    }
    // Without params, the start's fault names its record; nothing started.
    const CurlAnswer no_params = post(R"({"id":8,"method":"session.start"})");
    EXPECT_NE(no_params.body.find("-32602"), std::string::npos);
    EXPECT_NE(no_params.body.find("struct SessionStart"), std::string::npos) << no_params.body;
    ++expected_answers;
    EXPECT_EQ(answered.load(), expected_answers);
    // Only well-formed params reach a method: two ends and one card answer.
    EXPECT_EQ(method_calls.load(), 3);
}

TEST_F(ControlServerOverHttp, ExpectContinueAndUnreadableBodies) {
    start();
    const CurlAnswer waited = post(R"({"id":1,"method":"status"})", "-H 'Expect: 100-continue' ");
    EXPECT_EQ(waited.status, 200);
    EXPECT_TRUE(waited.body.starts_with(R"({"id":1,"jsonrpc":"2.0","result":)")) << waited.body;

    const CurlAnswer latin1 = run_curl(bearer() + "--data-binary @- " + url(), "printf '\\377\\376{}' | ");
    EXPECT_EQ(latin1.status, 400);
    EXPECT_EQ(latin1.body, R"({"error":"unreadable_body"})");
    EXPECT_EQ(answered.load(), 1);
}

TEST_F(ControlServerOverHttp, AWaitingStartNeverDelaysStatus) {
    start();
    auto starting = std::async(std::launch::async, [this] {
        return post(R"({"id":1,"method":"session.start","params":{"project":{"id":"p1"},"purpose":"cut"}})");
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [this] { return start_entered; }));
        sessions.push_back(SessionInfo{"s0", "p0", "older"});
    }
    const CurlAnswer status = post(R"({"id":2,"method":"status"})");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find(R"("sessions":[{"project_id":"p0","purpose":"older","session_id":"s0"}])"),
              std::string::npos)
        << status.body;
    {
        std::lock_guard lock(mutex);
        release_start = true;
    }
    changed.notify_all();
    const CurlAnswer started = starting.get();
    EXPECT_EQ(started.body,
              R"({"id":1,"jsonrpc":"2.0","result":{"briefing":"purpose cut","mcp_url":"http://127.0.0.1:1/mcp/x","project_id":"p1","session_id":"s1"}})");
}

mode_t file_mode(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST_F(ControlServerOverHttp, EndpointFileLivesWithTheServer) {
    // A crashed run left its file behind, readable by all.
    fs::create_directories(dir);
    {
        std::ofstream stale(dir / "control-endpoint.json");
        stale << R"({"port": 1, "token": "old", "pid": 1, "version": "0.1"})";
    }
    ::chmod((dir / "control-endpoint.json").c_str(), 0644);
    const mode_t old_mask = ::umask(022);
    start();
    ::umask(old_mask);
    EXPECT_EQ(file_mode(dir / "control-endpoint.json"), 0600u);
    EXPECT_NE(published.token, "old");
    EXPECT_EQ(published.token.size(), 64u);
    EXPECT_EQ(published.pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(server.port(), published.port);

    // A second start changes nothing: same port, same token.
    ASSERT_TRUE(server.start(methods, dir, "0.80.0"));
    auto again = Endpoint::read(dir);
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(**again, published);

    server.stop();
    EXPECT_FALSE(fs::exists(dir / "control-endpoint.json"));
    EXPECT_FALSE(server.running());
    server.stop();
    const CurlAnswer gone = post(R"({"id":1,"method":"status"})");
    EXPECT_EQ(gone.status, 0);

    // Each start makes a new token.
    start();
    EXPECT_TRUE(server.running());
}

// Whether anything accepts a connection on 127.0.0.1:`port`.
bool something_listens(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

TEST_F(ControlServerOverHttp, AQuickStartAndStopLeavesNothingAnswering) {
    // Switched on and at once off again: the stop may come before the
    // listener's thread has run at all.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(server.start(methods, dir, "0.80.0"));
        const std::optional<std::uint16_t> port = server.port();
        ASSERT_TRUE(port);
        server.stop();
        EXPECT_FALSE(fs::exists(dir / "control-endpoint.json")) << "round " << round;
        EXPECT_FALSE(something_listens(*port)) << "round " << round;
    }
}

TEST_F(ControlServerOverHttp, StopAnswersAWaitingStartAndOutlivesNoRequest) {
    bool stopping = false;
    methods.session_start = [&](SessionStart) -> std::expected<SessionStarted, ControlError> {
        std::unique_lock lock(mutex);
        start_entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return stopping; });
        return std::unexpected(ControlError::make(-32000, "stopped", "retry"));
    };
    methods.stop = [&] {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
    };
    start();
    auto starting = std::async(std::launch::async, [this] {
        return post(R"({"id":1,"method":"session.start","params":{"project":{"id":"p1"},"purpose":"cut"}})");
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [this] { return start_entered; }));
    }
    server.stop();
    // The request's thread was done with the methods before the stop returned.
    EXPECT_EQ(answered.load(), 1);
    const CurlAnswer started = starting.get();
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.body,
              R"({"error":{"code":-32000,"data":{"hint":"retry"},"message":"stopped"},"id":1,"jsonrpc":"2.0"})");
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readable_within(int fd, int milliseconds) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, milliseconds) == 1;
}

TEST_F(ControlServerOverHttp, ConnectionsNotYetAdmittedAreCapped) {
    start();
    // Idle connections from anyone: each would hold a descriptor and a
    // thread while the server waits for its head.
    // One at a time, so that each is taken from the listener's short queue
    // before the next: the asking connection then comes after all of them.
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        const int fd = connect_loopback(published.port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int asking = connect_loopback(published.port);
    ASSERT_GE(asking, 0);
    char buffer_for_early[256];
    const std::string body = R"({"id":7,"method":"status"})";
    const std::string request = "POST /control HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(published.port) +
                                "\r\nAuthorization: Bearer " + published.token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ASSERT_EQ(::send(asking, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Not served while every place is held...
    if (readable_within(asking, 500)) {
        const ssize_t n = ::recv(asking, buffer_for_early, sizeof buffer_for_early, MSG_PEEK);
        ADD_FAILURE() << "answered while the places were held: "
                      << std::string(buffer_for_early, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // ...and answered once the idle ones go.
    for (const int fd : idle) ::close(fd);
    ASSERT_TRUE(readable_within(asking, 10000));
    std::string answer;
    char buffer[4096];
    while (readable_within(asking, 10000)) {
        const ssize_t n = ::recv(asking, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(asking);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find(R"("id":7)"), std::string::npos) << answer;
}

TEST_F(ControlServerOverHttp, AnotherUsersProgramIsTurnedAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run curl as another user";
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "setpriv cannot change user here (a user namespace without other ids)";
    }
    start();
    const CurlAnswer foreign = run_curl(bearer() + "--data-binary '{\"id\":1,\"method\":\"session.end\",\"params\":[\"s1\",\"x\"]}' " + url(),
                                        "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, R"({"error":"foreign_user"})");
    EXPECT_EQ(method_calls.load(), 0);
    EXPECT_EQ(answered.load(), 0);
    // Our own user still gets in.
    EXPECT_EQ(post(R"({"id":1,"method":"status"})").status, 200);
}

}  // namespace
}  // namespace tavik::control
