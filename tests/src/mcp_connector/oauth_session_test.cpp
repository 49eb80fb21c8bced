#include "mcp_connector/oauth_session.hpp"

#include <gtest/gtest.h>

namespace tavik::mcp_connector::oauth_session {
namespace {

TEST(OAuthLogoutUrl, AppendsTheThreePairsFormEncoded) {
    struct Case { std::string endpoint; std::string url; };
    const Case cases[] = {
        {"https://auth.test/logout",
         "https://auth.test/logout?client_id=my+client&post_logout_redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fsign-in"
         "&state=s*-._~"},
        {"https://auth.test/logout?ui=1",
         "https://auth.test/logout?ui=1&client_id=my+client&post_logout_redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fsign-in"
         "&state=s*-._~"},
    };
    for (const auto& c : cases) {
        // "~" is not among the unchanged bytes of form encoding.
        const std::string expected = c.url.substr(0, c.url.size() - 1) + "%7E";
        EXPECT_EQ(logout_url(c.endpoint, "my client", "http://127.0.0.1:5/sign-in", "s*-._~").value(), expected);
    }
    EXPECT_EQ(logout_url("auth.test/logout", "c", "r", "s").error(), "invalid logout endpoint");
}

TEST(OAuthOfflineRefresh, OnlyJwtsTypedOffline) {
    // Payloads: {"typ":"Offline"}, {"typ":"Refresh"}, {"typ":"offline"}.
    struct Case { std::optional<std::string> token; bool offline; };
    const Case cases[] = {
        {"h.eyJ0eXAiOiJPZmZsaW5lIn0.s", true},
        {"h.eyJ0eXAiOiJPZmZsaW5lIn0", true},
        {"h.eyJ0eXAiOiJSZWZyZXNoIn0.s", false},
        {"h.eyJ0eXAiOiJvZmZsaW5lIn0.s", false},
        {"h.eyJ0eXAiOiJPZmZsaW5lIn0=.s", false},
        {"opaque-token", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(offline_refresh(c.token), c.offline) << c.token.value_or("(none)");
}

}  // namespace
}  // namespace tavik::mcp_connector::oauth_session
