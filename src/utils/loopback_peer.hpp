#pragma once
// Which local user owns the other end of a loopback TCP connection, asked of
// the kernel's socket diagnostics (NETLINK_SOCK_DIAG). Servers that listen
// on 127.0.0.1 for the signed-in user's own programs use it to turn away
// connections that another account on the machine opened.

#include <cstdint>
#include <expected>
#include <functional>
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

// Servers that hand each accepted connection to a thread of its own ask the
// peer's owner once per connection, not once per request. The answer is kept
// with the connection being served on the calling thread, never with the
// thread: a connection served on the accept thread (no thread could be
// started) must not inherit the answer of the one before it.
namespace loopback_connection {

// The owner of the connecting socket, as `loopback_peer_uid` tells it.
using PeerLookup = std::function<std::expected<std::uint32_t, std::string>()>;

// Serves one accepted connection on the calling thread (`serve` answers all
// of its requests); what `peer_is_foreign` learns stays with it. `settled`
// runs once: when the connection is first `admitted`, or when it ends
// without having been (a server counting connections that have not passed
// its checks yet frees their place so).
void serve(const std::function<void()>& serve, std::function<void()> settled = {});

// The connection being served passed the server's owner and token checks.
void admitted();

// Whether the connection being served belongs to another user than this
// process's effective one. `lookup` is asked once per connection; a failed
// lookup counts as another user and its text goes to `failed`.
bool peer_is_foreign(const PeerLookup& lookup, const std::function<void(const std::string&)>& failed = {});

}  // namespace loopback_connection

}  // namespace tavik::utils
