#include "http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "utils/debug_quote.hpp"
#include "utils/json/value.hpp"
#include "utils/loopback_peer.hpp"
#include "utils/utf8.hpp"

namespace tavik::cli {

namespace {

constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
// A tool call may run for many minutes (an export, a generation); a server
// silent for longer than this is taken as gone.
constexpr int kReadTimeoutSeconds = 1260;

struct SocketFd {
    int fd = -1;
    ~SocketFd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string system_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

template <class T>
std::optional<T> unsigned_number(std::string_view text, int base) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool valid_utf8(std::string_view text) {
    const auto prefix = utils::utf8_prefix(text);
    return !prefix.invalid && prefix.complete == text.size();
}

}  // namespace

std::optional<Target> loopback_target(std::string_view url) {
    if (url.size() <= kLoopbackPrefix.size() || !url.starts_with(kLoopbackPrefix)) return std::nullopt;
    const std::string_view rest = url.substr(kLoopbackPrefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view port_text = rest.substr(0, slash);
    // Digits only after an optional "+": from_chars itself would take none of "-".
    if (port_text.find_first_not_of("+0123456789") != std::string_view::npos) return std::nullopt;
    auto port = unsigned_number<std::uint16_t>(port_text, 10);
    if (!port) return std::nullopt;
    return Target{*port, std::string(rest.substr(slash))};
}

std::string request_bytes(std::uint16_t port, std::string_view path, std::optional<std::string_view> token,
                          std::string_view body_text) {
    std::string out;
    out += "POST ";
    out += path;
    out += " HTTP/1.1\r\n";
    out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Accept: application/json\r\n";
    if (token) {
        out += "Authorization: Bearer ";
        out += *token;
        out += "\r\n";
    }
    out += "Content-Length: " + std::to_string(body_text.size()) + "\r\n";
    out += "Connection: close\r\n";
    out += "\r\n";
    out += body_text;
    return out;
}

std::expected<std::string, std::string> dechunk(std::string_view bytes) {
    std::string out;
    std::size_t at = 0;
    while (bytes.size() - at > 1) {
        const std::size_t line_end = bytes.find("\r\n", at);
        if (line_end == std::string_view::npos) return std::unexpected(std::string("chunk has no size line"));
        std::string_view line = bytes.substr(at, line_end - at);
        if (!valid_utf8(line)) return std::unexpected(std::string("chunk size is not UTF-8"));
        if (const std::size_t semicolon = line.find(';'); semicolon != std::string_view::npos) {
            line = line.substr(0, semicolon);
        }
        line = trim(line);
        std::optional<std::uint64_t> size;
        if (line.find_first_not_of("+0123456789abcdefABCDEF") == std::string_view::npos &&
            line.find('+', 1) == std::string_view::npos) {
            size = unsigned_number<std::uint64_t>(line, 16);
        }
        if (!size) return std::unexpected("bad chunk size " + utils::debug_quoted(line));
        if (*size == 0) return out;
        const std::size_t data = line_end + 2;
        if (bytes.size() - data < *size) return std::unexpected(std::string("chunk is shorter than its size"));
        out.append(bytes.substr(data, static_cast<std::size_t>(*size)));
        at = data + static_cast<std::size_t>(*size);
        if (bytes.size() - at < 2) return std::unexpected(std::string("chunk has no end"));
        at += 2;
    }
    return std::unexpected(std::string("chunk has no size line"));
}

std::expected<Answer, std::string> parse_response(std::string_view bytes) {
    const std::size_t head_end = bytes.size() < 4 ? std::string_view::npos : bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return std::unexpected(std::string("response has no header end"));
    const std::string_view head = bytes.substr(0, head_end);
    if (!valid_utf8(head)) return std::unexpected(std::string("response head is not UTF-8"));

    Answer answer;
    {
        // The second white-space-separated word of the head.
        std::size_t a = head.find_first_not_of(" \t\r\n\f\v");
        std::size_t b = a == std::string_view::npos ? a : head.find_first_of(" \t\r\n\f\v", a);
        std::size_t c = b == std::string_view::npos ? b : head.find_first_not_of(" \t\r\n\f\v", b);
        std::optional<std::uint16_t> status;
        if (c != std::string_view::npos) {
            const std::size_t d = head.find_first_of(" \t\r\n\f\v", c);
            const std::string_view word = head.substr(c, d == std::string_view::npos ? head.size() - c : d - c);
            if (word.find_first_not_of("+0123456789") == std::string_view::npos &&
                word.find('+', 1) == std::string_view::npos) {
                status = unsigned_number<std::uint16_t>(word, 10);
            }
        }
        if (!status) return std::unexpected(std::string("response has no status"));
        answer.status = *status;
    }

    bool chunked = false;
    for (std::size_t at = 0; at <= head.size();) {
        std::size_t end = head.find('\n', at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            if (equals_ignoring_case(trim(line.substr(0, colon)), "transfer-encoding") &&
                equals_ignoring_case(trim(line.substr(colon + 1)), "chunked")) {
                chunked = true;
            }
        }
        at = end + 1;
    }

    std::string body(bytes.substr(head_end + 4));
    if (chunked) {
        auto decoded = dechunk(body);
        if (!decoded) return std::unexpected(decoded.error());
        body = std::move(*decoded);
    }
    if (trim(body).empty()) {
        answer.body = nullptr;
        return answer;
    }
    auto value = json::from_text<nlohmann::json>(body);
    if (!value) return std::unexpected("response is not JSON: " + value.error().to_string());
    answer.body = std::move(*value);
    return answer;
}

std::expected<Answer, std::string> post_json(std::uint16_t port, std::string_view path,
                                             std::optional<std::string_view> token, const nlohmann::json& body) {
    SocketFd sock;
    sock.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock.fd < 0) return std::unexpected(system_text("socket"));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_text("connect to 127.0.0.1:" + std::to_string(port)));
    }

    // A port that another account on this machine listens on (a stale
    // endpoint file whose port was taken, a planted session address) gets
    // no byte: neither the request nor the token.
    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    if (::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
        return std::unexpected(system_text("getsockname"));
    }
    const auto owner = utils::loopback_peer_uid("127.0.0.1", port, "127.0.0.1", ntohs(local.sin_port));
    if (!owner) return std::unexpected("cannot tell who listens on port " + std::to_string(port) + ": " + owner.error());
    if (*owner != ::geteuid()) {
        return std::unexpected("port " + std::to_string(port) + " belongs to another user of this computer");
    }

    timeval timeout{};
    timeout.tv_sec = kReadTimeoutSeconds;
    if (::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return std::unexpected(system_text("set read time-out"));
    }

    std::string body_text;
    try {
        body_text = body.dump();
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    const std::string request = request_bytes(port, path, token, body_text);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text("send"));
        }
        sent += static_cast<std::size_t>(n);
    }

    std::string answer;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(sock.fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text("read"));
        }
        if (got == 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return parse_response(answer);
}

}  // namespace tavik::cli
