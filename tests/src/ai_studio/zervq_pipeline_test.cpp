#include "ai_studio/zervq_pipeline.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"

namespace tavik::commands::zervq_pipeline {
namespace {

const std::string kRefused = "Zerv-Q PoC requires a private IP origin without credentials";

nlohmann::json get(std::string path) { return {{"path", std::move(path)}, {"method", "GET"}}; }

// The error of a description built against a loopback base, or "" when it
// was built.
std::string refusal(const nlohmann::json& description, const std::string& base = "http://127.0.0.1:8080") {
    auto built = http_request(base, description);
    return built ? std::string() : built.error();
}

TEST(ZervqPipelineGate, OnlyPlainPrivateOrLoopbackIpOrigins) {
    struct Case {
        const char* base;
        const char* url;  // "" when refused with the PoC message
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/api/farm/tasks"},
        {"https://10.2.3.4/", "https://10.2.3.4/api/farm/tasks"},
        {"http://[fd12::5]:9000", "http://[fd12::5]:9000/api/farm/tasks"},
        {"http://100.100.1.1", "http://100.100.1.1/api/farm/tasks"},
        {"http://127.255.0.9", "http://127.255.0.9/api/farm/tasks"},
        {"http://100.64.0.1", "http://100.64.0.1/api/farm/tasks"},
        {"http://100.127.255.255", "http://100.127.255.255/api/farm/tasks"},
        {"http://172.16.0.1", "http://172.16.0.1/api/farm/tasks"},
        {"http://172.31.255.1", "http://172.31.255.1/api/farm/tasks"},
        {"http://192.168.0.1", "http://192.168.0.1/api/farm/tasks"},
        {"http://10.0.0.0", "http://10.0.0.0/api/farm/tasks"},
        {"http://[fc00::1]", "http://[fc00::1]/api/farm/tasks"},
        {"http://[fdff:ffff::1]", "http://[fdff:ffff::1]/api/farm/tasks"},
        {"http://[::1]:1", "http://[::1]:1/api/farm/tasks"},
        {"http://192.169.1.1", ""},
        {"http://100.128.0.1", ""},
        {"http://100.63.255.255", ""},
        {"http://172.32.0.1", ""},
        {"http://172.15.0.1", ""},
        {"http://[fe80::1]", ""},
        {"http://[::2]", ""},
        {"http://[::ffff:127.0.0.1]", ""},
        {"http://8.8.8.8", ""},
        {"http://localhost:8080", ""},
        {"http://farm.internal", ""},
        {"http://127.0.0.1/api", ""},
        {"http://127.0.0.1/?x=1", ""},
        {"http://127.0.0.1/?", ""},
        {"http://127.0.0.1/#top", ""},
        {"http://user@127.0.0.1", ""},
        {"http://user:pw@127.0.0.1", ""},
        {"http://:pw@127.0.0.1", ""},
        {"ftp://127.0.0.1", ""},
        {"file:///tmp", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto url = endpoint(c.base, "/api/farm/tasks");
        if (std::string_view(c.url).empty()) {
            ASSERT_FALSE(url);
            EXPECT_EQ(url.error(), kRefused);
        } else {
            ASSERT_TRUE(url) << url.error();
            EXPECT_EQ(url->href(), c.url);
        }
    }
    auto unparsable = endpoint("not a url", "/");
    ASSERT_FALSE(unparsable);
    EXPECT_NE(unparsable.error(), kRefused) << "the parser's own message";
    EXPECT_EQ(endpoint("http://127.0.0.1", "/a?b#c")->href(), "http://127.0.0.1/a%3Fb%23c") << "a path stays a path";
}

TEST(ZervqPipelineGate, RequestPathsMethodsHeadersAndBodies) {
    struct Case {
        nlohmann::json description;
        std::string error;
    };
    nlohmann::json numeric_header = get("/x");
    numeric_header["headers"] = {{"X-Count", 3}};
    nlohmann::json null_query = get("/x");
    null_query["query"] = {{"a", nullptr}};
    nlohmann::json array_query = get("/x");
    array_query["query"] = {{"a", {1}}};
    nlohmann::json cookie = get("/x");
    cookie["headers"] = {{"CoOkIe", "a=b"}};
    nlohmann::json length = get("/x");
    length["headers"] = {{"Content-Length", "3"}};
    nlohmann::json injected = get("/x");
    injected["headers"] = {{"X-A", "v\r\nX-Injected: 1"}};
    nlohmann::json bad_name = get("/x");
    bad_name["headers"] = {{"X A", "v"}};
    const std::vector<Case> cases{
        {get("/"), ""},
        {get("/api/farm/tasks"), ""},
        {{{"method", "GET"}}, "Missing request path"},
        {{{"path", 7}, {"method", "GET"}}, "Missing request path"},
        {get(""), "Expected a relative API path"},
        {get("api/x"), "Expected a relative API path"},
        {get("//host/x"), "Expected a relative API path"},
        {get("/a\\b"), "Expected a relative API path"},
        {get("/a#b"), "Expected a relative API path"},
        {{{"path", "/x"}}, "Missing HTTP method"},
        {{{"path", "/x"}, {"method", 1}}, "Missing HTTP method"},
        {{{"path", "/x"}, {"method", "get"}}, "Unsupported HTTP method"},
        {{{"path", "/x"}, {"method", "HEAD"}}, "Unsupported HTTP method"},
        {null_query, "Query values must be scalar"},
        {array_query, "Query values must be scalar"},
        {numeric_header, "Headers must be strings"},
        {cookie, "Transport-managed header cannot be set"},
        {length, "Transport-managed header cannot be set"},
        {injected, "Invalid header value"},
        {bad_name, "Invalid header name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description.dump());
        EXPECT_EQ(refusal(c.description), c.error);
    }
    EXPECT_EQ(refusal(get("/x"), "http://localhost"), kRefused) << "the base is checked after the path";
    for (const char* method : {"GET", "PUT", "POST", "PATCH", "DELETE"}) {
        auto built = http_request("http://127.0.0.1", {{"path", "/x"}, {"method", method}});
        ASSERT_TRUE(built) << method;
        EXPECT_EQ(built->request.method, method);
        EXPECT_FALSE(built->request.json_body);
    }

    // The path's own query first, then the members in ascending key order.
    nlohmann::json queried = get("/x?y=1");
    queried["query"] = {{"z", 2}, {"b", true}, {"a", "two words&=é"}, {"c", 1.5}};
    auto built = http_request("http://127.0.0.1:8080", queried);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->request.url, "http://127.0.0.1:8080/x?y=1&a=two+words%26%3D%C3%A9&b=true&c=1.5&z=2");
    nlohmann::json headed = get("/x");
    headed["headers"] = {{"X-B", "2"}, {"X-A", "1"}};
    headed["body"] = nullptr;
    built = http_request("http://127.0.0.1:8080", headed);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->request.headers, (server::Headers{{"X-A", "1"}, {"X-B", "2"}}));
    EXPECT_EQ(built->request.json_body, "null") << "a present null body is sent";

    // Exactly 2 MiB of compact JSON is allowed, one byte more is not.
    nlohmann::json big = get("/x");
    big["body"] = std::string(kMaxBodyBytes - 2, 'a');
    EXPECT_EQ(refusal(big), "");
    big["body"] = std::string(kMaxBodyBytes - 1, 'a');
    EXPECT_EQ(refusal(big), "HTTP body exceeds 2 MiB");
}

TEST(ZervqPipelineGate, TheClientIgnoresProxiesAndHandsBackRedirects) {
    test::LoopbackHttpServer farm;
    farm.route("GET", "/api/farm/tasks", [](const test::HttpRequest&) {
        return test::HttpReply::redirect("http://127.0.0.1:1/elsewhere");
    });
    // A proxy that does not exist: a client that used it would fail.
    test::ScopedEnv proxy{"http_proxy", "http://127.0.0.1:1"};
    test::ScopedEnv all_proxy{"ALL_PROXY", "http://127.0.0.1:1"};
    auto built = http_request(farm.url(""), get("/api/farm/tasks"));
    ASSERT_TRUE(built) << built.error();
    auto answer = built->client.send(built->request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->header("Location"), "http://127.0.0.1:1/elsewhere");
    EXPECT_EQ(farm.hits("/api/farm/tasks"), 1u);
}

}  // namespace
}  // namespace tavik::commands::zervq_pipeline
