#pragma once
// Which web addresses the agent's web tools may reach: public HTTP and
// HTTPS targets only. A model's address must never lead the application to
// this machine, the local network or reserved ranges, whether it names them
// directly or through a name that resolves there.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "utils/url.hpp"

namespace tavik::commands::agent_tools::web {

enum class AddressClass {
    Public,
    Local,     // loopback, this host
    Reserved,  // private networks, link-local, shared, documentation, multicast and other special ranges
};

// The class of an IPv4 or IPv6 address literal (IPv6 with or without
// brackets; IPv4-mapped, IPv4-translated, NAT64 and 6to4 forms by their
// embedded IPv4 address), or nothing when the text is no address literal.
std::optional<AddressClass> classify_ip(std::string_view literal);

// Whether a resolved address may be connected to: a public one.
bool is_public_ip(std::string_view literal);

// The URL's host as serialised, an IPv6 literal without its brackets, or
// "URL has no host".
std::expected<std::string, std::string> normalized_host(const utils::Url& url);

// The parsed address when it is a public http or https target: "invalid
// URL: {}", "only http and https URLs are allowed", "embedded URL
// credentials are not allowed", "URL has no host", "local targets are not
// allowed" (localhost names) or "private or reserved targets are not
// allowed" (address literals that are not public). Other names are checked
// when they are resolved.
std::expected<utils::Url, std::string> validate_public_http_url(std::string_view text);

}  // namespace tavik::commands::agent_tools::web
