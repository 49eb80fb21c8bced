#include "tavik-html-engine/cdp_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include <gtest/gtest.h>

namespace tavik::html_engine {
namespace {

using namespace std::chrono_literals;

// The browser's end of the pipe, played by the test.
class Peer {
public:
    Peer() {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        fd_ = pair[0];
        client_end_ = utils::UniqueFd(pair[1]);
    }
    ~Peer() { close(); }
    utils::UniqueFd take_client_end() { return std::move(client_end_); }

    // The next message the client sent.
    Json next() {
        for (;;) {
            if (const auto end = buffer_.find('\0'); end != std::string::npos) {
                Json message = Json::parse(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                return message;
            }
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return Json();
            buffer_.append(chunk, std::size_t(n));
        }
    }
    void write(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    utils::UniqueFd client_end_;
    std::string buffer_;
};

std::string framed(const Json& message) { return message.dump() + std::string(1, '\0'); }

struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    bool disconnected = false;

    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return seen.size() >= count; });
    }
};

TEST(CdpClient, MatchesAnswersAndEventsWhateverTheirFraming) {
    Peer peer;
    Events events;
    CdpClient client(
        peer.take_client_end(),
        [&](const std::string& session, const std::string& method, const Json& params) {
            std::lock_guard lock(events.mutex);
            events.seen.push_back(session + "|" + method + "|" + params.dump());
            events.changed.notify_all();
        },
        [&] {
            std::lock_guard lock(events.mutex);
            events.disconnected = true;
            events.changed.notify_all();
        });

    auto first = std::async(std::launch::async, [&] { return client.call("A.one", {{"x", 1}}, "S1", 5s); });
    const Json sent_first = peer.next();
    EXPECT_EQ(sent_first["method"], "A.one");
    EXPECT_EQ(sent_first["sessionId"], "S1");
    EXPECT_EQ(sent_first["params"], (Json{{"x", 1}}));
    auto second = std::async(std::launch::async, [&] { return client.call("B.two", Json::object(), "", 5s); });
    const Json sent_second = peer.next();
    EXPECT_FALSE(sent_second.contains("sessionId"));

    // The second is answered first, with an event before it in the same
    // write; the first's answer arrives split in three writes.
    peer.write(framed({{"method", "Page.loadEventFired"}, {"sessionId", "S1"}, {"params", {{"t", 2}}}}) +
               framed({{"id", sent_second["id"]}, {"error", {{"message", "no such method"}}}}));
    EXPECT_EQ(second.get(), std::unexpected(std::string("no such method")));
    const std::string answer = framed({{"id", sent_first["id"]}, {"result", {{"value", "ok"}}}});
    peer.write(answer.substr(0, 5));
    peer.write(answer.substr(5, 10));
    peer.write(answer.substr(15));
    EXPECT_EQ(first.get(), (Json{{"value", "ok"}}));
    events.wait_for(1);
    EXPECT_EQ(events.seen, (std::vector<std::string>{R"(S1|Page.loadEventFired|{"t":2})"}));

    // Large answers (captures) come through whole, whichever way they are laid out.
    std::string big;
    for (int i = 0; i < 100'000; ++i) big += "AbC+/09=" [i % 8];
    const Json large[] = {
        {{"result", {{"data", big}}}},
        {{"result", {{"data", big}, {"format", "png"}}}},
        {{"result", {{"other", {{"data", big}}}, {"data", "x"}}}},
        {{"result", {{"data", big + "\\"}}}},
        {{"result", {{"data", ""}, {"note", big}}}},
    };
    for (const Json& body : large) {
        auto call = std::async(std::launch::async, [&] { return client.call("Page.captureScreenshot", Json::object(), "S1", 5s); });
        Json reply = body;
        reply["id"] = peer.next()["id"];
        peer.write(framed(reply));
        EXPECT_EQ(call.get(), body["result"]);
    }

    // Unanswered calls time out; a closed pipe fails the rest at once.
    EXPECT_EQ(client.call("C.three", Json::object(), "", 50ms), std::unexpected(std::string("timed out")));
    auto pending = std::async(std::launch::async, [&] { return client.call("D.four", Json::object(), "", 10s); });
    peer.next();  // C.three
    peer.next();  // D.four
    const auto closed_at = std::chrono::steady_clock::now();
    peer.close();
    EXPECT_EQ(pending.get(), std::unexpected(std::string("disconnected")));
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 5s);
    {
        std::unique_lock lock(events.mutex);
        events.changed.wait_for(lock, 5s, [&] { return events.disconnected; });
        EXPECT_TRUE(events.disconnected);
    }
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.send("E.five", Json::object(), ""));
}

}  // namespace
}  // namespace tavik::html_engine
