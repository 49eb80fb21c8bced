#include "utils/loopback_peer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace tavik::utils {

namespace {

struct PeerDiagFd {
    int fd = -1;
    ~PeerDiagFd() {
        if (fd >= 0) ::close(fd);
    }
};

struct PeerDiagAddress {
    int family = AF_INET;
    std::array<std::uint32_t, 4> words{};
};

std::expected<PeerDiagAddress, std::string> parse_peer_diag_address(std::string_view text) {
    const std::string owned(text);
    PeerDiagAddress out;
    in_addr v4{};
    if (::inet_pton(AF_INET, owned.c_str(), &v4) == 1) {
        out.family = AF_INET;
        std::memcpy(out.words.data(), &v4, sizeof v4);
        return out;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, owned.c_str(), &v6) == 1) {
        out.family = AF_INET6;
        std::memcpy(out.words.data(), &v6, sizeof v6);
        return out;
    }
    return std::unexpected("bad address: " + owned);
}

struct PeerDiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// An IPv4 address as a dual-stack socket reports it: ::ffff:a.b.c.d.
bool mapped_v4_matches(const std::uint32_t* found, std::uint32_t v4) {
    return found[0] == 0 && found[1] == 0 && found[2] == htonl(0xffff) && found[3] == v4;
}

// `found_family` is the family the kernel reports for the socket: an AF_INET6
// socket connected to an IPv4 address is found by the IPv4 look-up and
// reports its addresses IPv4-mapped.
bool same_socket(const inet_diag_sockid& found, const inet_diag_sockid& asked, int family, int found_family) {
    if (found.idiag_sport != asked.idiag_sport || found.idiag_dport != asked.idiag_dport) return false;
    if (family == AF_INET && found_family == AF_INET6) {
        return mapped_v4_matches(found.idiag_src, asked.idiag_src[0]) &&
               mapped_v4_matches(found.idiag_dst, asked.idiag_dst[0]);
    }
    const std::size_t words = family == AF_INET ? 1 : 4;
    return std::memcmp(found.idiag_src, asked.idiag_src, words * 4) == 0 &&
           std::memcmp(found.idiag_dst, asked.idiag_dst, words * 4) == 0;
}

// One request, then its answers until NLMSG_DONE (a dump) or the first
// matching socket (an exact look-up answers one message).
std::expected<std::uint32_t, std::string> ask_sock_diag(const PeerDiagAddress& peer, std::uint16_t peer_port,
                                                        const PeerDiagAddress& local, std::uint16_t local_port,
                                                        bool dump) {
    PeerDiagFd sock;
    sock.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (sock.fd < 0) return std::unexpected(std::string("sock_diag socket: ") + std::strerror(errno));

    PeerDiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<std::uint8_t>(peer.family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    inet_diag_sockid& id = request.body.id;
    // The socket asked about is the peer's: its source is the peer's address.
    id.idiag_sport = htons(peer_port);
    id.idiag_dport = htons(local_port);
    std::memcpy(id.idiag_src, peer.words.data(), sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, local.words.data(), sizeof id.idiag_dst);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return std::unexpected(std::string("sock_diag send: ") + std::strerror(errno));
    }

    alignas(nlmsghdr) std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t got = ::recv(sock.fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string("sock_diag recv: ") + std::strerror(errno));
        }
        if (got == 0) return std::unexpected(std::string("sock_diag: no such socket"));
        int remaining = static_cast<int>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_type == NLMSG_DONE) return std::unexpected(std::string("sock_diag: no such socket"));
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                if (error->error == -ENOENT) return std::unexpected(std::string("sock_diag: no such socket"));
                return std::unexpected(std::string("sock_diag: ") + std::strerror(-error->error));
            }
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            if (same_socket(found->id, id, peer.family, found->idiag_family)) return found->idiag_uid;
            if (!dump) return std::unexpected(std::string("sock_diag: no such socket"));
        }
    }
}

}  // namespace

std::expected<std::uint32_t, std::string> loopback_peer_uid(std::string_view peer_address, std::uint16_t peer_port,
                                                            std::string_view local_address, std::uint16_t local_port) {
    auto peer = parse_peer_diag_address(peer_address);
    if (!peer) return std::unexpected(peer.error());
    auto local = parse_peer_diag_address(local_address);
    if (!local) return std::unexpected(local.error());
    if (peer->family != local->family) return std::unexpected(std::string("sock_diag: mixed address families"));
    auto exact = ask_sock_diag(*peer, peer_port, *local, local_port, false);
    if (exact || exact.error() == "sock_diag: no such socket") return exact;
    // Kernels without the exact look-up for TCP still answer a dump.
    return ask_sock_diag(*peer, peer_port, *local, local_port, true);
}

namespace loopback_connection {

namespace {

struct ConnectionPeer {
    std::optional<bool> foreign;
    std::function<void()> settled;  // emptied once called

    void settle() {
        if (auto call = std::exchange(settled, {})) call();
    }
};
thread_local ConnectionPeer* current_connection = nullptr;

}  // namespace

void serve(const std::function<void()>& serve, std::function<void()> settled) {
    ConnectionPeer peer;
    peer.settled = std::move(settled);
    struct Restore {
        ConnectionPeer* outer;
        ConnectionPeer& peer;
        ~Restore() {
            peer.settle();
            current_connection = outer;
        }
    } restore{std::exchange(current_connection, &peer), peer};
    serve();
}

void admitted() {
    if (current_connection != nullptr) current_connection->settle();
}

bool peer_is_foreign(const PeerLookup& lookup, const std::function<void(const std::string&)>& failed) {
    ConnectionPeer* const current = current_connection;
    if (current != nullptr && current->foreign) return *current->foreign;
    const auto uid = lookup();
    if (!uid && failed) failed(uid.error());
    const bool foreign = !uid || *uid != ::geteuid();
    if (current != nullptr) current->foreign = foreign;
    return foreign;
}

}  // namespace loopback_connection

}  // namespace tavik::utils
