#include "subscription_runtime/auth_callback.hpp"

#include <vector>

#include "utils/font_util.hpp"

namespace tavik::subscription_runtime {

namespace {

std::unexpected<ListenerError> malformed() { return std::unexpected(ListenerError::of(ListenerError::Kind::Malformed)); }

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + separator.size();
    }
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string ListenerError::message() const {
    switch (kind) {
    case Kind::Authorization: return std::string(authorization_error_message(authorization));
    case Kind::Unavailable: return "The local sign-in callback could not be opened.";
    case Kind::Malformed: return "The sign-in callback was malformed.";
    case Kind::Cancelled: return "Sign-in was cancelled.";
    case Kind::TimedOut: return "Sign-in expired. Start again.";
    }
    return "The sign-in callback was malformed.";
}

std::expected<std::optional<utils::Url>, ListenerError> parse_callback(std::string_view received,
                                                                        const utils::Url& redirect_uri) {
    if (!fonts::is_valid_utf8(received) || !redirect_uri.port) return malformed();
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) return malformed();
    const std::vector<std::string_view> lines = split(received.substr(0, end), "\r\n");

    const std::vector<std::string_view> request = split(lines[0], " ");
    if (request.size() != 3 || request[0] != "GET" || !request[1].starts_with("/") || request[2] != "HTTP/1.1") {
        return malformed();
    }
    const std::string expected_host = "127.0.0.1:" + std::to_string(*redirect_uri.port);
    bool host_seen = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = lines[i].substr(0, colon);
        if (fonts::ascii_lower(std::string(name)) != "host") continue;
        // One Host line only: a second one could name another address.
        if (host_seen || trimmed(lines[i].substr(colon + 1)) != expected_host) return malformed();
        host_seen = true;
    }
    if (!host_seen) return malformed();
    auto url = utils::parse_url("http://" + expected_host + std::string(request[1]));
    if (!url) return malformed();
    if (url->pathname() != "/auth/callback") return std::optional<utils::Url>();
    return std::optional<utils::Url>(std::move(*url));
}

}  // namespace tavik::subscription_runtime
