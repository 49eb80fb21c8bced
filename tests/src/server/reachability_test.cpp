#include "server/reachability.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/avatar.hpp"
#include "server/client.hpp"
#include "support/loopback_http_server.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "support/template_cdn.hpp"

namespace tavik::server {
namespace {

using test::HttpReply;
using test::HttpRequest;

// A client whose base URL ends in "///", so that every case also checks that
// exactly one "/" comes before the path.
class ReachabilityChecks : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "///", ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        const auto answer = [this](const HttpRequest&) { return next_; };
        stand_in_.add_route("GET", "/v0/projects", answer);
        stand_in_.add_route("GET", "/health", answer);
    }
    std::string shown_auth() {
        auto got = runtime::block_on(check_auth(*client_));
        return got ? std::string(to_string(*got)) : "error: " + got.error().to_string();
    }
    std::string shown_health() {
        auto got = runtime::block_on(check_health(*client_));
        if (!got) return "error: " + got.error().to_string();
        return nlohmann::json{{"ok", got->ok}, {"checks", got->checks}}.dump();
    }

    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
    HttpReply next_;
};

TEST_F(ReachabilityChecks, AuthIsOneRequestWithTheBearerAndOnlyTwoHundredIsOk) {
    EXPECT_EQ(shown_auth(), "unauthorized");
    EXPECT_TRUE(stand_in_.requests().empty()) << "no credential, no request";

    client_->set_access_token("tok-1");
    const struct {
        HttpReply reply;
        const char* shown;
    } cases[] = {
        {HttpReply{200, "[]", "application/json"}, "ok"},
        {HttpReply{401, "", "text/plain"}, "unauthorized"},
        {HttpReply{403, "no", "text/plain"}, "unauthorized"},
        {HttpReply{204, "", "text/plain"}, "error: unexpected status 204: "},
        {HttpReply{500, "boom", "text/plain"}, "error: unexpected status 500: boom"},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        next_ = c.reply;
        EXPECT_EQ(shown_auth(), c.shown) << c.reply.status;
        const auto sent = stand_in_.recorded();
        ASSERT_EQ(sent.size(), 1u) << c.reply.status << ": never a second attempt";
        EXPECT_EQ(sent[0].path, "/v0/projects");
        EXPECT_EQ(sent[0].query, "limit=1");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
        EXPECT_EQ(sent[0].header("x-tavik-client"), "desktop");
    }
}

TEST_F(ReachabilityChecks, HealthIsOkOnlyForTheExactStatusAndCopiesTheChecks) {
    client_->set_access_token("tok-1");
    const struct {
        HttpReply reply;
        const char* shown;
    } cases[] = {
        {HttpReply{200, R"({"status":"ok","checks":{"db":"up","n":[1,2]}})", "application/json"},
         R"({"checks":{"db":"up","n":[1,2]},"ok":true})"},
        {HttpReply{200, R"({"status":"OK","checks":{}})", "application/json"}, R"({"checks":{},"ok":false})"},
        {HttpReply{200, R"({"status":"ok"})", "application/json"}, R"({"checks":null,"ok":true})"},
        {HttpReply{200, R"({"status":true})", "application/json"}, R"({"checks":null,"ok":false})"},
        {HttpReply{200, R"(["ok"])", "application/json"}, R"({"checks":null,"ok":false})"},
        {HttpReply{204, "", "application/json"}, "error: network error: error decoding response body"},
        {HttpReply{200, "<html>up</html>", "text/html"}, "error: network error: error decoding response body"},
        {HttpReply{503, R"({"status":"down"})", "application/json"}, R"(error: unexpected status 503: {"status":"down"})"},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        next_ = c.reply;
        EXPECT_EQ(shown_health(), c.shown) << c.reply.body;
        const auto sent = stand_in_.recorded();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].path, "/health");
        EXPECT_EQ(sent[0].header("Authorization"), "") << "health goes without a credential";
    }
}

TEST(HealthStatusRecord, WritesOkThenChecks) {
    EXPECT_EQ(*json::to_text(HealthStatus{true, nlohmann::json{{"b", 1}, {"a", 2}}}), R"({"ok":true,"checks":{"a":2,"b":1}})");
    EXPECT_EQ(*json::to_text(HealthStatus{}), R"({"ok":false,"checks":null})");
}

// Avatars come from an https host of their own; the client trusts the
// test CA and nothing else of the product server.
class AvatarFetch : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = avatar_http_settings();
        settings_.ca_file = certificates_.ca_file.string();
        plain_.fallback([](const HttpRequest&) { return std::optional<HttpReply>(HttpReply{200, "x", "image/png"}); });
    }
    std::string origin() const { return "https://localhost:" + std::to_string(secure_.port()); }
    std::string shown(const std::string& url) {
        auto got = fetch_avatar_image_with(settings_, url);
        return got ? "bytes:" + std::to_string(got->size()) : got.error();
    }

    test::ScratchDir scratch_{"avatar-fetch"};
    test::TestCertificates certificates_ = test::make_test_certificates(scratch_.path(), {"localhost"});
    test::LoopbackHttpServer secure_{certificates_.server};
    test::LoopbackHttpServer plain_;
    HttpSettings settings_;
};

TEST_F(AvatarFetch, SchemesTypesSizesAndRedirects) {
    const std::string png(1'000'000, 'p');
    secure_.get("/exact", HttpReply{200, png, "image/png"});
    secure_.get("/over", HttpReply{200, png + "p", "image/png"});
    secure_.get("/params", HttpReply{200, "abc", "image/png; charset=x"});
    secure_.get("/untyped", HttpReply{200, "abc", ""});
    secure_.get("/html", HttpReply{200, "<p>", "text/html"});
    secure_.get("/upper", HttpReply{200, "abc", "Image/png"});
    secure_.get("/missing", HttpReply{404, "nope", "text/plain"});
    secure_.get("/down", HttpReply::redirect(plain_.url("/a.png")));
    secure_.get("/hop1", HttpReply::redirect("/hop2"));
    for (int i = 2; i <= 6; ++i) {
        secure_.get("/hop" + std::to_string(i), HttpReply::redirect("/hop" + std::to_string(i + 1)));
    }
    secure_.get("/hop7", HttpReply{200, "end", "image/gif"});
    const struct {
        std::string url;
        std::string shown;
    } cases[] = {
        {plain_.url("/a.png"), "unsupported avatar url scheme"},
        {"HTTPS://localhost:" + std::to_string(secure_.port()) + "/exact", "unsupported avatar url scheme"},
        {"ftp://localhost/a.png", "unsupported avatar url scheme"},
        {origin() + "/exact", "bytes:1000000"},
        {origin() + "/over", "avatar too large"},
        {origin() + "/params", "bytes:3"},
        {origin() + "/untyped", "not an image: "},
        {origin() + "/html", "not an image: text/html"},
        {origin() + "/upper", "not an image: Image/png"},
        {origin() + "/missing", "avatar fetch failed: 404 Not Found"},
        {origin() + "/down", "refusing a redirect from https to plain http"},
        {origin() + "/hop2", "bytes:3"},  // five redirects
        {origin() + "/hop1", "maximum (5) redirects followed"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.url), c.shown) << c.url;
    EXPECT_EQ(plain_.hits("/a.png"), 0u) << "nothing ever goes to plain http";
}

TEST_F(AvatarFetch, ALongBodyIsNotReadToItsEnd) {
    const std::size_t size = 64u << 20;
    secure_.get("/huge", HttpReply{200, std::string(size, 'h'), "image/jpeg"});
    EXPECT_EQ(shown(origin() + "/huge"), "avatar too large");
    EXPECT_LT(secure_.body_bytes_sent("/huge"), size / 2);
}

TEST(AvatarClient, SendsNoIdentificationOfTheProductClient) {
    const HttpSettings settings = avatar_http_settings();
    EXPECT_TRUE(settings.default_headers.empty());
    EXPECT_TRUE(settings.user_agent.empty());
    EXPECT_FALSE(settings.cookies);
    EXPECT_EQ(settings.max_redirects, 5);
}

}  // namespace
}  // namespace tavik::server
