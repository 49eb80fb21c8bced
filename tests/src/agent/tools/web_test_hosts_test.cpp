// The end-to-end tests' loopback host list: the listed names reach a
// loopback stand-in through the whole guard, while the loopback address
// written as itself, names off the list and an absent list behave exactly
// as without it.

#include "agent/tools/web_test_hosts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/tools/web_address.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"

namespace tavik::commands::agent_tools::web {
namespace {

// A resolver standing for the network: every name leads to a public address,
// except one that leads to this machine.
RequestOptions network_options() {
    RequestOptions options;
    options.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
        if (host == "rebinds.example") return std::vector<std::string>{"127.0.0.1"};
        return std::vector<std::string>{"93.184.216.34"};
    };
    return options;
}

TEST(LoopbackTestHosts, OnlyListedNamesLeadToLoopback) {
    struct Case {
        std::optional<std::string_view> list;
        std::string host;
        std::string expected;  // the addresses joined, or the failure
    };
    const std::vector<Case> cases = {
        {std::nullopt, "refs.test", "93.184.216.34"},
        {"", "refs.test", "93.184.216.34"},
        {" , ", "refs.test", "93.184.216.34"},
        {" Refs.TEST , cdn.test", "refs.test", "127.0.0.1"},
        {"refs.test,cdn.test", "CDN.test", "127.0.0.1"},
        {"refs.test", "other.example", "93.184.216.34"},
        // A literal in the list names no host.
        {"127.0.0.1", "other.example", "93.184.216.34"},
        // A name off the list that resolves here stays refused.
        {"refs.test", "rebinds.example", "DNS lookup failed: DNS resolved to a private or reserved target"},
        {std::nullopt, "rebinds.example", "DNS resolved to a private or reserved target"},
    };
    for (const auto& c : cases) {
        RequestOptions options = network_options();
        apply_loopback_test_hosts(options, c.list);
        auto got = resolve_public_addresses(c.host, options);
        std::string text = got ? "" : got.error();
        if (got) {
            for (const auto& address : *got) text += (text.empty() ? "" : ",") + address;
        }
        EXPECT_EQ(text, c.expected) << c.list.value_or("(unset)") << " " << c.host;
    }
}

TEST(LoopbackTestHosts, AListedNameIsFetchedFromTheStandIn) {
    test::LoopbackHttpServer server;
    test::HttpReply page;
    page.body = "<html>stand-in</html>";
    page.content_type = "text/html";
    server.get("/page.html", page);
    const std::string url = "http://refs.test:" + std::to_string(server.port()) + "/page.html";

    RequestOptions plain;  // the system resolver: the stand-in name does not exist
    auto refused = runtime::block_on(request_public(*validate_public_http_url(url), std::move(plain)));
    ASSERT_FALSE(refused);

    RequestOptions options;
    apply_loopback_test_hosts(options, "refs.test");
    auto fetched = runtime::block_on(request_public(*validate_public_http_url(url), std::move(options)));
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(fetched->body, "<html>stand-in</html>");
    EXPECT_EQ(server.hits("/page.html"), 1u);

    // The loopback address written as itself stays refused, also as a
    // redirect target of a listed host.
    server.get("/away", test::HttpReply::redirect(server.url("/page.html")));
    RequestOptions again;
    apply_loopback_test_hosts(again, "refs.test");
    auto away = runtime::block_on(request_public(
        *validate_public_http_url("http://refs.test:" + std::to_string(server.port()) + "/away"), std::move(again)));
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error(), "private or reserved targets are not allowed");
    EXPECT_EQ(validate_public_http_url(server.url("/page.html")).error(), "private or reserved targets are not allowed");
    EXPECT_EQ(server.hits("/page.html"), 1u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web
