#pragma once
// For the application under an end-to-end test only: the test serves its
// stand-in web pages on this machine and names them by host names of its
// own, which the public address guard must lead to 127.0.0.1. Without the
// test variable (always, outside such a test) nothing changes.

#include <optional>
#include <string_view>

#include "agent/tools/web_request.hpp"

namespace tavik::commands::agent_tools::web {

// The test variable: host names separated by commas ("refs.test,cdn.test").
inline constexpr const char* kLoopbackTestHostsVariable = "TAVIK_TEST_LOOPBACK_WEB_HOSTS";

// When `hosts` names any host: those names resolve to 127.0.0.1 and that
// address may be connected to; every other name resolves and is checked as
// before (one that leads to 127.0.0.1 is refused). The address written as
// itself stays refused by `validate_public_http_url`, which every address
// and redirect target passes first. Nothing happens for an absent or empty
// list.
void apply_loopback_test_hosts(RequestOptions& options, std::optional<std::string_view> hosts);

// The same with the test variable's value as the list.
void apply_loopback_test_hosts(RequestOptions& options);

}  // namespace tavik::commands::agent_tools::web
