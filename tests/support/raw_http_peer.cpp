#include "support/raw_http_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tavik::test {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of `name` in a header block of "Name: value\r\n" lines.
std::string header_in(const std::string& head, const std::string& name) {
    const std::string wanted = lower(name) + ":";
    std::size_t at = 0;
    while (at < head.size()) {
        const auto end = head.find("\r\n", at);
        const std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return {};
}

// The quoted or bare value of `key=` inside a header value.
std::optional<std::string> parameter(const std::string& value, const std::string& key) {
    const auto at = value.find(key + "=");
    if (at == std::string::npos) return std::nullopt;
    std::size_t from = at + key.size() + 1;
    if (from < value.size() && value[from] == '"') {
        const auto close = value.find('"', from + 1);
        return value.substr(from + 1, close - from - 1);
    }
    const auto end = value.find(';', from);
    return value.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::optional<std::vector<MultipartPart>> parse_multipart(const std::string& content_type, const std::string& body) {
    const auto boundary = parameter(content_type, "boundary");
    if (!boundary) return std::nullopt;
    const std::string delimiter = "--" + *boundary;
    std::vector<MultipartPart> parts;
    std::size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        at += delimiter.size();
        if (body.compare(at, 2, "--") == 0) return parts;
        at += 2;  // CRLF after the delimiter
        const auto head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string::npos) return std::nullopt;
        const std::string head = body.substr(at, head_end - at) + "\r\n";
        const auto next = body.find("\r\n" + delimiter, head_end + 4);
        if (next == std::string::npos) return std::nullopt;
        const std::string disposition = header_in(head, "Content-Disposition");
        parts.push_back({parameter(disposition, "name").value_or(""), parameter(disposition, "filename"),
                         header_in(head, "Content-Type"), body.substr(head_end + 4, next - head_end - 4)});
        at = next + 2;
    }
    return std::nullopt;
}

RawHttpPeer::RawHttpPeer(Mode mode, int status, std::string body)
    : mode_(mode), status_(status), answer_(std::move(body)) {
    listen_on_loopback();
    thread_ = std::thread([this] { serve(); });
}

RawHttpPeer::RawHttpPeer(Script script) : mode_(Mode::Scripted), status_(200), script_(std::move(script)) {
    listen_on_loopback();
    thread_ = std::thread([this] { serve_script(); });
}

void RawHttpPeer::listen_on_loopback() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("raw peer: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

std::vector<std::string> RawHttpPeer::requests() {
    std::lock_guard lock(requests_lock_);
    return requests_;
}

void RawHttpPeer::serve_script() {
    const auto wait_readable = [this](int fd) {
        while (!stopping_) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) > 0) return true;
        }
        return false;
    };
    while (wait_readable(listener_)) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string data;
        char buffer[65536];
        bool whole = false;
        while (!whole) {
            if (!wait_readable(connection)) break;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            data.append(buffer, static_cast<std::size_t>(got));
            const auto head_end = data.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            const std::size_t length =
                std::stoull("0" + header_in(data.substr(0, head_end + 2), "Content-Length"));
            whole = data.size() - head_end - 4 >= length;
        }
        if (whole) {
            {
                std::lock_guard lock(requests_lock_);
                requests_.push_back(data);
            }
            const std::string reply = script_(data);
            (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(connection);
    }
}

RawHttpPeer::~RawHttpPeer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string RawHttpPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawHttpPeer::serve() {
    // Every wait is short and checks `stopping_`, so the destructor joins soon.
    const auto wait_readable = [this](int fd) {
        while (!stopping_) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) > 0) return true;
        }
        return false;
    };
    if (!wait_readable(listener_)) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    if (mode_ == Mode::Silent) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(connection);
        return;
    }
    std::string data;
    char buffer[65536];
    const auto read_some = [&] {
        if (!wait_readable(connection)) return false;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    while (data.find("\r\n\r\n") == std::string::npos) {
        if (!read_some()) return ::close(connection), void();
    }
    const auto head_end = data.find("\r\n\r\n");
    std::string head = data.substr(0, head_end + 2);
    if (lower(header_in(head, "Expect")) == "100-continue") {
        const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)::send(connection, go_on.data(), go_on.size(), MSG_NOSIGNAL);
    }
    const std::size_t length = std::stoull("0" + header_in(head, "Content-Length"));
    while (data.size() - head_end - 4 < length) {
        if (!read_some()) break;
    }
    head_ = std::move(head);
    body_ = data.substr(head_end + 4);
    captured_ = true;
    const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(answer_.size()) + "\r\nConnection: close\r\n\r\n" +
                              answer_;
    (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(connection);
}

std::string RawHttpPeer::head() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!captured_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return captured_ ? head_ : std::string();
}

std::string RawHttpPeer::body() {
    (void)head();
    return body_;
}

std::string RawHttpPeer::header(const std::string& name) { return header_in(head(), name); }

}  // namespace tavik::test
