#pragma once
// Which local user owns the other end of a loopback TCP connection, asked of
// the kernel's socket diagnostics (NETLINK_SOCK_DIAG). Servers that listen
// on 127.0.0.1 for the signed-in user's own programs use it to turn away
// connections that another account on the machine opened.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavik::utils {

// The uid owning the TCP socket whose local address is `peer_address`:
// `peer_port` and whose remote end is `local_address`:`local_port` (the
// four values as the accepting side sees them, IPv4 or IPv6 text). The
// error names what failed ("sock_diag: no such socket", "sock_diag socket:
// Permission denied", "bad address: …").
std::expected<std::uint32_t, std::string> loopback_peer_uid(std::string_view peer_address, std::uint16_t peer_port,
                                                            std::string_view local_address, std::uint16_t local_port);

}  // namespace tavik::utils
