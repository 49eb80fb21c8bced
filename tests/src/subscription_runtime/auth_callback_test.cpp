#include "subscription_runtime/auth_callback.hpp"

#include <gtest/gtest.h>

namespace tavik::subscription_runtime {
namespace {

TEST(AuthCallbackTest, OnlyTheCallbackOnOurOwnAddressIsBelieved) {
    const utils::Url redirect = *utils::parse_url("http://127.0.0.1:53682/auth/callback");
    const std::string callback = "GET /auth/callback?code=c&state=s HTTP/1.1\r\n";
    enum Outcome { Callback, OtherPath, Malformed };
    struct Case {
        const char* name;
        std::string head;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"the callback", callback + "Host: 127.0.0.1:53682\r\nUser-Agent: x\r\n\r\n", Callback},
        {"host without a space", callback + "Host:127.0.0.1:53682\r\n\r\n", Callback},
        {"host in capitals, trailing space", callback + "HOST: 127.0.0.1:53682 \r\n\r\n", Callback},
        {"host in lower case", callback + "host: 127.0.0.1:53682\r\n\r\n", Callback},
        {"the site icon", "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:53682\r\n\r\n", OtherPath},
        {"localhost", callback + "Host: localhost:53682\r\n\r\n", Malformed},
        {"another port", callback + "Host: 127.0.0.1:53683\r\n\r\n", Malformed},
        {"two host lines", callback + "Host: 127.0.0.1:53682\r\nHost: 127.0.0.1:53682\r\n\r\n", Malformed},
        {"no host line", callback + "Accept: */*\r\n\r\n", Malformed},
        {"a host-like name", callback + "Hosts: 127.0.0.1:53682\r\n\r\n", Malformed},
        {"version 1.0", "GET /auth/callback HTTP/1.0\r\nHost: 127.0.0.1:53682\r\n\r\n", Malformed},
        {"lower-case method", "get /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:53682\r\n\r\n", Malformed},
        {"POST", "POST /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:53682\r\n\r\n", Malformed},
        {"two spaces", "GET  /auth/callback HTTP/1.1\r\nHost: 127.0.0.1:53682\r\n\r\n", Malformed},
        {"absolute target", "GET http://127.0.0.1:53682/auth/callback HTTP/1.1\r\nHost: 127.0.0.1:53682\r\n\r\n",
         Malformed},
        {"no blank line", callback + "Host: 127.0.0.1:53682\r\n", Malformed},
        {"not UTF-8", callback + "Host: 127.0.0.1:53682\r\nX: \xff\r\n\r\n", Malformed},
    };
    for (const Case& c : cases) {
        auto parsed = parse_callback(c.head, redirect);
        const Outcome got = !parsed ? Malformed : *parsed ? Callback : OtherPath;
        EXPECT_EQ(got, c.outcome) << c.name;
        if (got == Callback) { EXPECT_EQ((*parsed)->query, "code=c&state=s") << c.name; }
        if (!parsed) { EXPECT_EQ(parsed.error().message(), "The sign-in callback was malformed.") << c.name; }
    }
    EXPECT_EQ(ListenerError::from(AuthorizationError::Declined).message(),
              authorization_error_message(AuthorizationError::Declined));
    EXPECT_EQ(ListenerError::of(ListenerError::Kind::TimedOut).message(), "Sign-in expired. Start again.");
}

}  // namespace
}  // namespace tavik::subscription_runtime
