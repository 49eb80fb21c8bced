#include "server/client.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/http_client.hpp"
#include "server/server_config.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;

TEST(ServerConfigLoad, FallsBackToTheDefaultsOnlyForAMissingOrUnparsableFile) {
    const fs::path path = *config_path();
    fs::remove(path);
    EXPECT_EQ(ServerConfig::load(nullptr), ServerConfig{}) << "missing";

    const struct {
        const char* text;
        ServerConfig expected;
    } cases[] = {
        {"not json", ServerConfig{}},
        {R"({"base_url": "https://example.test//"})", ServerConfig{}},  // api_key missing
        {R"({"base_url": "http://127.0.0.1:9000", "api_key": "k", "other": 1})",
         ServerConfig{"http://127.0.0.1:9000", "k"}},
    };
    for (const auto& c : cases) {
        std::ofstream(path) << c.text;
        auto loaded = ServerConfig::load(nullptr);
        ASSERT_TRUE(loaded) << c.text;
        EXPECT_EQ(*loaded, c.expected) << c.text;
    }
    fs::remove(path);

    EXPECT_EQ((ServerConfig{"https://example.test///", ""}.normalized_base()), "https://example.test");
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

TEST(TavikServerClient, CopiesShareSettingsTokensAndTheInstallFlag) {
    auto created = TavikServerClient::create(ServerConfig{});
    ASSERT_TRUE(created);
    const TavikServerClient copy = *created;
    EXPECT_EQ(runtime::block_on(copy.effective_bearer()), "");
    created->set_access_token("access");
    EXPECT_EQ(runtime::block_on(copy.effective_bearer()), "access");
    ASSERT_TRUE(runtime::block_on(created->update_config(ServerConfig{"https://example.test", "api-key"})));
    EXPECT_EQ(runtime::block_on(copy.config_snapshot()).base_url, "https://example.test");
    EXPECT_EQ(runtime::block_on(copy.effective_bearer()), "access") << "a user token wins over the API key";

    runtime::block_on(created->begin_update_install());
    EXPECT_TRUE(copy.update_install_in_progress());
    EXPECT_TRUE(copy.end_update_install());
    EXPECT_FALSE(created->end_update_install());
}

}  // namespace
}  // namespace tavik::server
