#include "server/http_client.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "server/cookies.hpp"
#include "support/loopback_http_server.hpp"
#include "support/product_server/stand_in.hpp"
#include "support/scratch_dir.hpp"
#include "support/template_cdn.hpp"

namespace tavik::server {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;

// Records what the client hands to the store and answers one fixed cookie
// for every address it is asked about.
class RecordingCookieStore : public CookieStore {
public:
    std::string cookie_header_for(std::string_view url) const override {
        std::lock_guard lock(mutex_);
        asked_.emplace_back(url);
        return "session=abc";
    }
    void store_set_cookie(std::string_view url, std::string_view value) override {
        std::lock_guard lock(mutex_);
        stored_.emplace_back(std::string(url) + " " + std::string(value));
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::vector<std::string> stored() const {
        std::lock_guard lock(mutex_);
        return stored_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
    std::vector<std::string> stored_;
};

// Every request a server got, whole.
struct Seen {
    std::mutex mutex;
    std::vector<HttpRequest> requests;
    LoopbackHttpServer::Handler answer(HttpReply reply) {
        return [this, reply](const HttpRequest& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            return reply;
        };
    }
    std::vector<HttpRequest> all() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

HttpClient client_with(std::shared_ptr<CookieStore> cookies = nullptr, std::string ca_file = {}) {
    HttpSettings settings = base_builder();
    settings.cookies = std::move(cookies);
    settings.ca_file = std::move(ca_file);
    auto client = HttpClient::create(std::move(settings));
    EXPECT_TRUE(client);
    return std::move(*client);
}

TEST(HttpClientBearer, TravelsOnlyOverHttpsOrToLoopback) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.test/v0/x", true},
        {"http://127.0.0.1:8000/v0/x", true},
        {"http://localhost/v0/x", true},
        {"http://[::1]:80/", true},
        {"http://example.test/v0/x", false},
        {"http://127.0.0.1.example.test/", false},
        {"ftp://127.0.0.1/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_carry_bearer(c.url), c.allowed) << c.url;

    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    auto refused = client->post_json("http://example.test/v0/analytics/track", "secret", "{}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find("secret"), std::string::npos);
}

TEST(HttpClientRequests, CarryTheClientIdentificationMethodBodyAndHeaders) {
    LoopbackHttpServer server;
    Seen seen;
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        server.route(method, "/v0/x", seen.answer(HttpReply{200, "ok", "text/plain"}));
    }
    const HttpClient client = client_with();
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        Request request;
        request.method = method;
        request.url = server.url("/v0/x?a=1");
        request.bearer = "tok";
        request.headers = {{"X-Tavik-Locale", "de"}};
        if (std::string_view(method) != "GET" && std::string_view(method) != "DELETE") request.json_body = R"({"k":1})";
        auto answer = client.send(request);
        ASSERT_TRUE(answer) << method << ": " << answer.error();
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "ok");
    }
    const auto requests = seen.all();
    ASSERT_EQ(requests.size(), 5u);
    for (const HttpRequest& r : requests) {
        EXPECT_EQ(r.header("x-tavik-client"), "desktop");
        EXPECT_EQ(r.header("User-Agent"), user_agent());
        EXPECT_EQ(r.header("Authorization"), "Bearer tok");
        EXPECT_EQ(r.header("X-Tavik-Locale"), "de");
        EXPECT_EQ(r.query, "a=1");
        const bool has_body = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
        EXPECT_EQ(r.body, has_body ? R"({"k":1})" : "") << r.method;
        EXPECT_EQ(r.header("Content-Type"), has_body ? "application/json" : "") << r.method;
    }
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[4].method, "DELETE");
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(user_agent(), "tavik-app/0.80.0 (linux; x86_64)");
#endif
}

TEST(HttpClientRequests, TheTotalLimitIsTheClientsUnlessTheRequestSetsItsOwn) {
    LoopbackHttpServer server;
    HttpReply slow{200, "late", "text/plain"};
    slow.delay = std::chrono::milliseconds(600);
    server.get("/slow", slow);
    HttpSettings settings = base_builder();
    settings.total_timeout = std::chrono::milliseconds(300);
    auto client = HttpClient::create(settings);
    ASSERT_TRUE(client);
    Request request;
    request.url = server.url("/slow");
    EXPECT_FALSE(client->send(request)) << "the client's limit";
    request.timeout = std::chrono::milliseconds(3000);
    EXPECT_TRUE(client->send(request)) << "the request's own limit replaces it";
    request.timeout = std::chrono::milliseconds(100);
    auto late = client_with().send(request);
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();

    // A body longer than the request allows fails instead of arriving cut.
    server.get("/big", HttpReply{200, std::string(4096, 'x'), "text/plain"});
    Request big;
    big.url = server.url("/big");
    big.max_body_bytes = 1000;
    EXPECT_FALSE(client_with().send(big));
    big.max_body_bytes = 4096;
    EXPECT_EQ(client_with().send(big)->body.size(), 4096u);
}

TEST(HttpClientRedirects, CredentialsStayWithTheOriginTheRequestWasMadeFor) {
    LoopbackHttpServer first;
    LoopbackHttpServer second;  // another port: another origin
    Seen at_first;
    Seen at_second;
    first.route("GET", "/start", at_first.answer(HttpReply::redirect("/same")));
    first.route("GET", "/same", at_first.answer(HttpReply::redirect(second.url("/away?x=1"))));
    second.route("GET", "/away", at_second.answer(HttpReply{200, "arrived", "text/plain"}));
    auto cookies = std::make_shared<RecordingCookieStore>();
    const HttpClient client = client_with(cookies);
    Request request;
    request.url = first.url("/start");
    request.bearer = "secret-token";
    auto answer = client.send(request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->body, "arrived");
    EXPECT_EQ(answer->url, second.url("/away?x=1"));

    const auto same = at_first.all();
    ASSERT_EQ(same.size(), 2u);
    for (const HttpRequest& r : same) {
        EXPECT_EQ(r.header("Authorization"), "Bearer secret-token") << r.path;
        EXPECT_EQ(r.header("Cookie"), "session=abc") << r.path;
    }
    const auto away = at_second.all();
    ASSERT_EQ(away.size(), 1u);
    EXPECT_EQ(away[0].header("Authorization"), "");
    EXPECT_EQ(away[0].header("Cookie"), "");
    EXPECT_EQ(away[0].header("x-tavik-client"), "desktop");
    EXPECT_EQ(cookies->asked(), (std::vector<std::string>{first.url("/start"), first.url("/same")}))
        << "the store is never asked for another origin";
}

TEST(HttpClientRedirects, StayOnHttpAndHttpsAndNeverStepDownFromHttps) {
    test::ScratchDir scratch("http-client-tls");
    const auto certificates = test::make_test_certificates(scratch.path(), {"localhost"});
    LoopbackHttpServer secure(certificates.server);
    LoopbackHttpServer plain;
    Seen at_plain;
    plain.route("GET", "/landing", at_plain.answer(HttpReply{200, "plain", "text/plain"}));
    secure.get("/down", HttpReply::redirect(plain.url("/landing")));
    secure.get("/ftp", HttpReply::redirect("ftp://127.0.0.1/file"));
    secure.get("/ok", HttpReply{200, "secure", "text/plain"});
    const HttpClient client = client_with(nullptr, certificates.ca_file.string());
    const std::string origin = "https://localhost:" + std::to_string(secure.port());

    Request request;
    request.url = origin + "/ok";
    auto ok = client.send(request);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, "secure");

    request.url = origin + "/down";
    request.bearer = "secret-token";
    auto down = client.send(request);
    ASSERT_FALSE(down);
    EXPECT_NE(down.error().find("https to plain http"), std::string::npos) << down.error();
    EXPECT_TRUE(at_plain.all().empty()) << "nothing went out in the clear";

    request.url = origin + "/ftp";
    EXPECT_FALSE(client.send(request));

    // Loops end at the redirect limit.
    plain.get("/loop", HttpReply::redirect("/loop"));
    Request loop;
    loop.url = plain.url("/loop");
    auto looped = client.send(loop);
    ASSERT_FALSE(looped);
    EXPECT_NE(looped.error().find("redirects"), std::string::npos) << looped.error();
}

TEST(HttpClientRedirects, SeeOtherTurnsAPostIntoAGetAndTemporaryKeepsIt) {
    LoopbackHttpServer server;
    Seen seen;
    server.route("POST", "/see-other", seen.answer(HttpReply::redirect("/after", 303)));
    server.route("POST", "/temporary", seen.answer(HttpReply::redirect("/after", 307)));
    server.route("GET", "/after", seen.answer(HttpReply{200, "got", "text/plain"}));
    server.route("POST", "/after", seen.answer(HttpReply{200, "posted", "text/plain"}));
    const HttpClient client = client_with();
    Request request;
    request.method = "POST";
    request.json_body = R"({"a":1})";
    request.url = server.url("/see-other");
    EXPECT_EQ(client.send(request)->body, "got");
    request.url = server.url("/temporary");
    EXPECT_EQ(client.send(request)->body, "posted");
    const auto all = seen.all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].body, R"({"a":1})") << "307 sends the body again";
}

TEST(HttpClientCookies, EveryHopsSetCookieReachesTheStoreWithItsAddress) {
    test::ProductServerStandIn stand_in;
    stand_in.script("GET", "/v0/a", {test::with_set_cookie(HttpReply::redirect("/v0/b"), "first=1; Path=/")});
    auto cookies = std::make_shared<RecordingCookieStore>();
    Request request;
    request.url = stand_in.url("/v0/a");
    stand_in.script("GET", "/v0/b", {test::with_set_cookie(HttpReply{200, "{}"}, "second=2; HttpOnly")});
    ASSERT_TRUE(client_with(cookies).send(request));
    EXPECT_EQ(cookies->stored(), (std::vector<std::string>{stand_in.url("/v0/a") + " first=1; Path=/",
                                                           stand_in.url("/v0/b") + " second=2; HttpOnly"}));
    // Without a store nothing is sent or stored.
    stand_in.clear_requests();
    stand_in.script("GET", "/v0/a", {test::with_set_cookie(HttpReply{200, "{}"}, "x=1")});
    ASSERT_TRUE(client_with().send(request));
    EXPECT_EQ(stand_in.recorded()[0].header("Cookie"), "");
    EXPECT_EQ(cookies->stored().size(), 2u);
}

}  // namespace
}  // namespace tavik::server
