#include "server/file_urls.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "support/loopback_http_server.hpp"
#include "support/product_server/stand_in.hpp"

namespace tavik::server {
namespace {

using test::HttpReply;
using test::json_reply;

class FileUrls : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "//", ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
        stand_in_.add_route("GET", "/v0/files/{}", [](const test::HttpRequest& request) {
            return json_reply(200, {{"download_url", "https://storage.example" + request.path}, {"extra", 1}});
        });
    }
    std::vector<test::HttpRequest> sent() const { return stand_in_.recorded(); }

    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
};

TEST_F(FileUrls, A401ThenA200MakesTwoRequestsAndAnswersTheSecond) {
    stand_in_.add_account("token-2", "acct-a");
    // The token is renewed meanwhile, so the frame tries once more.
    stand_in_.on_request([this](const test::HttpRequest&) { client_->set_access_token("token-2"); });
    stand_in_.script("GET", "/v0/files/{}", {json_reply(401, {})});
    auto url = runtime::block_on(get_file_url(*client_, "file-1"));
    ASSERT_TRUE(url) << url.error().to_string();
    EXPECT_EQ(*url, "https://storage.example/v0/files/file-1");
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v0/files/file-1") << "one / before v0";
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-2");
}

TEST_F(FileUrls, TheIdStaysOneSegmentAndAnswersMapByStatus) {
    // A server of its own that answers every path, so that wherever the id
    // led, the request is seen.
    test::LoopbackHttpServer any_path;
    std::vector<std::string> targets;
    std::mutex seen;
    any_path.fallback([&](const test::HttpRequest& request) {
        std::lock_guard lock(seen);
        targets.push_back(request.target);
        return std::optional<HttpReply>(json_reply(200, {{"download_url", "https://storage.example/x"}}));
    });
    auto other = TavikServerClient::create(ServerConfig{any_path.url("/"), ""});
    ASSERT_TRUE(other);
    other->set_access_token("token-1");
    auto odd = runtime::block_on(get_file_url_once(*other, "a/../b?x"));
    ASSERT_TRUE(odd) << odd.error().to_string();
    EXPECT_EQ(targets, std::vector<std::string>{"/v0/files/a%2F..%2Fb%3Fx"});

    for (const char* id : {"", ".", ".."}) {
        stand_in_.clear_requests();
        auto refused = runtime::block_on(get_file_url(*client_, id));
        ASSERT_FALSE(refused) << id;
        EXPECT_TRUE(sent().empty()) << id;
    }

    const struct {
        HttpReply reply;
        ServerError error;
    } cases[] = {
        {json_reply(401, {}), ServerError::not_authenticated()},
        {json_reply(403, {{"detail", "not yours"}}), ServerError::forbidden("not yours")},
        {HttpReply{404, "none", "text/plain"}, ServerError::bad_status(404, "none")},
        {json_reply(200, {{"url", "x"}}), ServerError::decoding()},
    };
    for (const auto& c : cases) {
        stand_in_.script("GET", "/v0/files/{}", {c.reply});
        auto got = runtime::block_on(get_file_url_once(*client_, "f"));
        ASSERT_FALSE(got) << c.reply.status;
        EXPECT_EQ(got.error(), c.error) << got.error().to_string();
    }

    client_->set_access_token(std::nullopt);
    stand_in_.clear_requests();
    auto anonymous = runtime::block_on(get_file_url_once(*client_, "f"));
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error(), ServerError::not_authenticated());
    for (const auto& request : sent()) EXPECT_FALSE(request.path.starts_with("/v0/files")) << "nobody signed in";
}

}  // namespace
}  // namespace tavik::server
