// The loopback HTTP client against a raw peer that answers scripted bytes.

#include "http.hpp"

#include "cli_fixture.hpp"

namespace tavik::test::cli {
namespace {

using nlohmann::json;
using tavik::cli::loopback_target;
using tavik::cli::post_json;
using tavik::cli::Target;

TEST(CliLoopbackTarget, AcceptsOnlyTheLoopbackHttpForm) {
    EXPECT_EQ(loopback_target("http://127.0.0.1:8123/mcp/tok?x=1"), (Target{8123, "/mcp/tok?x=1"}));
    EXPECT_EQ(loopback_target("http://127.0.0.1:+80/"), (Target{80, "/"}));
    for (const char* refused : {"http://127.0.0.1:8123", "http://localhost:8123/mcp", "http://127.0.0.1:65536/x",
                                "https://127.0.0.1:8123/x", "http://127.0.0.1:/x", "http://127.0.0.1:-1/x",
                                "http://127.0.0.1:1 2/x", "http://127.0.0.1:"}) {
        EXPECT_FALSE(loopback_target(refused)) << refused;
    }
}

TEST(CliPostJson, SendsTheRequestBytesInTheirExactOrder) {
    RawHttpPeer peer([](const std::string&) { return http_answer(200, "{}"); });
    ASSERT_TRUE(post_json(peer.port(), "/control", std::string_view("tok"), json{{"b", 1}, {"a", 2}}));
    ASSERT_TRUE(post_json(peer.port(), "/mcp/x", std::nullopt, json::object()));
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string port = std::to_string(peer.port());
    EXPECT_EQ(requests[0], "POST /control HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                               "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                               "Authorization: Bearer tok\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
                               "{\"a\":2,\"b\":1}");
    EXPECT_EQ(requests[1], "POST /mcp/x HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                               "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                               "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
}

TEST(CliPostJson, ReadsEveryAnswerFormAndRefusesBrokenOnes) {
    struct Case {
        std::string answer;
        std::optional<std::uint16_t> status;  // nothing: an error is expected
        json body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {http_answer(200, R"({"result": 1})"), 200, {{"result", 1}}, ""},
        {"HTTP/1.1 204 No Content\r\n\r\n", 204, nullptr, ""},
        {"HTTP/1.1 200 OK\r\n\r\n \t\r\n", 200, nullptr, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n", 200, {{"a", 1}}, ""},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding:  chunked \r\n\r\n4;name=v\r\n[12]\r\n0\r\n", 200, {12}, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n[1]", 200, {1}, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n", std::nullopt, nullptr,
         "chunk has no size line"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n[]\r\n0\r\n", std::nullopt, nullptr,
         "bad chunk size \"zz\""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n[]\r\n", std::nullopt, nullptr,
         "chunk is shorter than its size"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]", std::nullopt, nullptr, "chunk has no end"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n{x}", std::nullopt, nullptr, "response is not JSON: "},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n{}", std::nullopt, nullptr, "response has no header end"},
        {"", std::nullopt, nullptr, "response has no header end"},
        {"HTTP/1.1\r\n\r\n{}", std::nullopt, nullptr, "response has no status"},
        {"HTTP/1.1 99999 X\r\n\r\n{}", std::nullopt, nullptr, "response has no status"},
        {"HTTP/1.1 200 \xff\r\n\r\n{}", std::nullopt, nullptr, "response head is not UTF-8"},
    };
    for (const auto& c : cases) {
        RawHttpPeer peer([&](const std::string&) { return c.answer; });
        auto got = post_json(peer.port(), "/x", std::nullopt, json::object());
        if (c.status) {
            ASSERT_TRUE(got) << c.answer << ": " << got.error();
            EXPECT_EQ(got->status, *c.status);
            EXPECT_EQ(got->body, c.body) << c.answer;
        } else {
            ASSERT_FALSE(got) << c.answer;
            EXPECT_TRUE(got.error().starts_with(c.error)) << c.answer << ": " << got.error();
        }
    }
}

TEST(CliPostJson, ANonListeningPortIsAnError) {
    std::uint16_t port = 0;
    {
        RawHttpPeer gone([](const std::string&) { return std::string(); });
        port = gone.port();
    }
    auto got = post_json(port, "/x", std::nullopt, json::object());
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("connect"), std::string::npos);
}

TEST(CliDechunk, DecodesDirectly) {
    EXPECT_EQ(tavik::cli::dechunk("+a\r\n0123456789\r\n0\r\n"), "0123456789");
    EXPECT_FALSE(tavik::cli::dechunk("0x2\r\nab\r\n0\r\n"));
    EXPECT_FALSE(tavik::cli::dechunk("2\xff\r\nab\r\n0\r\n"));
}

}  // namespace
}  // namespace tavik::test::cli
