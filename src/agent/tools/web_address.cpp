#include "agent/tools/web_address.hpp"

#include <array>
#include <cstdint>

#include <arpa/inet.h>

#include "utils/text.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

bool in_v4(const V4& a, std::uint32_t prefix, int bits) {
    const std::uint32_t value = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
                                (std::uint32_t{a[2]} << 8) | std::uint32_t{a[3]};
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (value & mask) == (prefix & mask);
}

AddressClass classify_v4(const V4& a) {
    if (in_v4(a, 0x7F000000, 8)) return AddressClass::Local;  // 127/8
    if (in_v4(a, 0x00000000, 8)) return AddressClass::Local;  // 0/8, "this host"
    struct Range {
        std::uint32_t prefix;
        int bits;
    };
    static constexpr Range kReserved[] = {
        {0x0A000000, 8},   // 10/8
        {0x64400000, 10},  // 100.64/10, shared address space
        {0xA9FE0000, 16},  // 169.254/16, link-local
        {0xAC100000, 12},  // 172.16/12
        {0xC0000000, 24},  // 192.0.0/24, protocol assignments
        {0xC0000200, 24},  // 192.0.2/24, documentation
        {0xC0A80000, 16},  // 192.168/16
        {0xC6120000, 15},  // 198.18/15, benchmarking
        {0xC6336400, 24},  // 198.51.100/24, documentation
        {0xCB007100, 24},  // 203.0.113/24, documentation
        {0xE0000000, 3},   // 224 and above: multicast, reserved, broadcast
    };
    for (const auto& range : kReserved) {
        if (in_v4(a, range.prefix, range.bits)) return AddressClass::Reserved;
    }
    return AddressClass::Public;
}

bool v6_starts(const V6& a, std::initializer_list<std::uint8_t> bytes) {
    std::size_t i = 0;
    for (std::uint8_t b : bytes) {
        if (a[i++] != b) return false;
    }
    return true;
}

V4 v4_tail(const V6& a) { return {a[12], a[13], a[14], a[15]}; }

AddressClass classify_v6(const V6& a) {
    bool zero_head = true;  // the first 96 bits are zero
    for (std::size_t i = 0; i < 12; ++i) zero_head = zero_head && a[i] == 0;
    if (zero_head) {
        if (a[12] == 0 && a[13] == 0 && a[14] == 0 && (a[15] == 0 || a[15] == 1)) {
            return AddressClass::Local;  // :: and ::1
        }
        // IPv4-compatible (deprecated): some stacks still route them to the
        // embedded IPv4 address, which may be anything.
        return AddressClass::Reserved;
    }
    if (v6_starts(a, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF})) return classify_v4(v4_tail(a));  // mapped
    // A NAT64 gateway (64:ff9b::/96) and a 6to4 relay (2002::/16) deliver to
    // the IPv4 address inside, so they are as public as that address is.
    if (v6_starts(a, {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) return classify_v4(v4_tail(a));
    // The local-use NAT64 prefix (64:ff9b:1::/48) belongs to translators
    // inside the user's own network, which deliver to IPv4 addresses there.
    if (v6_starts(a, {0, 0x64, 0xFF, 0x9B, 0, 0x01})) return AddressClass::Reserved;
    // IPv4-translated (::ffff:0:0/96), which a stateless translator delivers
    // the same way.
    if (v6_starts(a, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0})) return classify_v4(v4_tail(a));
    if (v6_starts(a, {0x20, 0x02})) return classify_v4(V4{a[2], a[3], a[4], a[5]});
    if ((a[0] & 0xFE) == 0xFC) return AddressClass::Reserved;                      // fc00::/7
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressClass::Reserved;       // fe80::/10
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return AddressClass::Reserved;       // fec0::/10, site-local
    if (a[0] == 0xFF) return AddressClass::Reserved;                                // multicast
    if (v6_starts(a, {0x20, 0x01, 0x0D, 0xB8})) return AddressClass::Reserved;      // documentation
    return AddressClass::Public;
}

// "localhost" and its subdomains by name; "localhost." is left to the
// address check, since it resolves like any other name.
bool local_name(std::string_view host) {
    return utils::ascii_lower(host) == "localhost" || utils::ascii_lower(host).ends_with(".localhost");
}

}  // namespace

std::optional<AddressClass> classify_ip(std::string_view literal) {
    std::string text(literal);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    V6 v6{};
    if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return classify_v6(v6);
    V4 v4{};
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return classify_v4(v4);
    return std::nullopt;
}

bool is_public_ip(std::string_view literal) { return classify_ip(literal) == AddressClass::Public; }

std::expected<std::string, std::string> normalized_host(const utils::Url& url) {
    if (!url.host || url.host->empty()) return std::unexpected("URL has no host");
    const std::string& host = *url.host;
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::expected<utils::Url, std::string> validate_public_http_url(std::string_view text) {
    auto url = utils::parse_url(text);
    if (!url) return std::unexpected("invalid URL: " + url.error());
    if (url->scheme != "http" && url->scheme != "https") return std::unexpected("only http and https URLs are allowed");
    if (!url->username.empty() || !url->password.empty()) {
        return std::unexpected("embedded URL credentials are not allowed");
    }
    auto host = normalized_host(*url);
    if (!host) return std::unexpected(std::move(host.error()));
    if (local_name(*host)) return std::unexpected("local targets are not allowed");
    if (classify_ip(*host) && !is_public_ip(*host)) {
        return std::unexpected("private or reserved targets are not allowed");
    }
    return std::move(*url);
}

}  // namespace tavik::commands::agent_tools::web
