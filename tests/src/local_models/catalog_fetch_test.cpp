#include "local_models/catalog_fetch.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/loopback_http_server.hpp"

namespace tavik::local_models {
namespace {

using tavik::test::HttpReply;
using tavik::test::LoopbackHttpServer;

const std::string kPackage = "/v0/local-models/packages/m/1.json";

std::string fetch_outcome(const std::string& base, const std::string& path, std::uint64_t limit,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto r = detail::fetch_bytes_blocking(base, path, limit, timeout);
    return r ? "body:" + *r : r.error();
}

TEST(CatalogFetch, StatusAndSizeRules) {
    LoopbackHttpServer server;
    server.get(std::string(kCatalogPath), HttpReply{.body = "{}"});
    server.get("/v0/local-models/packages/redirect.json", HttpReply::redirect("/elsewhere"));
    server.get("/v0/local-models/packages/exact.json", HttpReply{.body = std::string(10, 'x'), .declare_length = false});
    server.get("/v0/local-models/packages/over.json", HttpReply{.body = std::string(11, 'x'), .declare_length = false});
    server.get("/v0/local-models/packages/declared.json", HttpReply{.body = std::string(11, 'x')});
    server.get("/v0/local-models/packages/empty.json", HttpReply{.body = ""});
    const std::string base = server.url("");
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {std::string(kCatalogPath), "body:{}"},
        {"/v0/local-models/packages/redirect.json", "Local model catalog returned HTTP 302"},
        {"/v0/local-models/packages/missing.json", "Local model catalog returned HTTP 404"},
        {"/v0/local-models/packages/exact.json", "body:xxxxxxxxxx"},
        {"/v0/local-models/packages/over.json", "Catalog response exceeds size limit"},
        {"/v0/local-models/packages/declared.json", "Catalog response exceeds size limit"},
        {"/v0/local-models/packages/empty.json", "body:"},
        {std::string(kCatalogPath) + "/", "Package must use the server's local model package route"},
    };
    for (const Case& c : cases) EXPECT_EQ(fetch_outcome(base, c.path, 10), c.expected) << c.path;
    // The declared length is refused before the body is read.
    EXPECT_EQ(server.hits("/v0/local-models/packages/declared.json"), 1U);
}

TEST(CatalogFetch, BaseUrlRules) {
    LoopbackHttpServer server;
    server.get("/api" + std::string(kCatalogPath), HttpReply{.body = "[]"});
    server.get(std::string(kCatalogPath), HttpReply{.body = "{}"});
    const std::string base = server.url("");
    EXPECT_EQ(fetch_outcome(base + "///", std::string(kCatalogPath), 10), "body:{}");
    EXPECT_EQ(fetch_outcome(base + "/api/", std::string(kCatalogPath), 10), "body:[]");
    EXPECT_EQ(server_base(base + "//"), base);
    const std::string host = base.substr(std::string("http://").size());
    for (const std::string& bad : {"ftp://" + host, "http://user@" + host, "http://user:pw@" + host, base + "?q=1",
                                   base + "#f"}) {
        EXPECT_EQ(fetch_outcome(bad, std::string(kCatalogPath), 10), "Invalid catalog server origin") << bad;
    }
    EXPECT_EQ(fetch_outcome("", std::string(kCatalogPath), 10), "relative URL without a base");
}

// Only catalogue requests carry the capability header; nothing of a
// signed-in client (cookies, authorisation) is ever sent.
TEST(CatalogFetch, HeadersOnTheWire) {
    LoopbackHttpServer server;
    std::vector<tavik::test::HttpRequest> seen;
    std::mutex m;
    const auto record = [&](const tavik::test::HttpRequest& r) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(r);
        return HttpReply{.body = "{}"};
    };
    server.route("GET", std::string(kCatalogPath), record);
    server.route("GET", kPackage, record);
    ASSERT_EQ(fetch_outcome(server.url(""), std::string(kCatalogPath), 10), "body:{}");
    ASSERT_EQ(fetch_outcome(server.url(""), kPackage, 10), "body:{}");
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].header(kCapabilityHeader), kRecipeCapabilities);
    EXPECT_EQ(seen[1].header(kCapabilityHeader), "");
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("Cookie"), "");
        EXPECT_EQ(r.header("Authorization"), "");
    }
}

TEST(CatalogFetch, SlowAndCutBodies) {
    LoopbackHttpServer server;
    server.get(kPackage, HttpReply{.body = std::string(8, 'x'), .piece_size = 1, .piece_delay = std::chrono::milliseconds(300)});
    server.get("/v0/local-models/packages/cut.json", HttpReply{.body = std::string(8, 'x'), .cut_after = 3});
    const std::string slow = fetch_outcome(server.url(""), kPackage, 10, std::chrono::milliseconds(500));
    EXPECT_NE(slow.find("timed out"), std::string::npos) << slow;
    const std::string cut = fetch_outcome(server.url(""), "/v0/local-models/packages/cut.json", 10);
    EXPECT_EQ(cut.rfind("body:", 0), std::string::npos) << cut;
}

TEST(CatalogFetch, AsynchronousEntry) {
    LoopbackHttpServer server;
    server.get(std::string(kCatalogPath), HttpReply{.body = "{}"});
    auto r = runtime::block_on(fetch_bytes(server.url(""), std::string(kCatalogPath), kCatalogByteLimit));
    EXPECT_EQ(r.value(), "{}");
}

}  // namespace
}  // namespace tavik::local_models
