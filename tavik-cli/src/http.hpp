#pragma once
// The client's own small blocking HTTP/1.1 client for the two loopback
// servers it talks to (the application's control endpoint and a session's
// MCP address): one connection per request, one POST of a JSON body, the
// whole answer read until the server closes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::cli {

struct Target {
    std::uint16_t port = 0;
    std::string path;  // begins with "/"
    friend bool operator==(const Target&, const Target&) = default;
};

struct Answer {
    std::uint16_t status = 0;
    nlohmann::json body;  // null for an empty body
};

// "http://127.0.0.1:<port>/<path>" only; nothing for any other form.
std::optional<Target> loopback_target(std::string_view url);

// The request's bytes, exactly as they go on the wire.
std::string request_bytes(std::uint16_t port, std::string_view path, std::optional<std::string_view> token,
                          std::string_view body_text);

// Sends the body to 127.0.0.1:port; an error names what failed. Nothing is
// written when the listening port belongs to another user of the machine:
// the token and the request are for our own user's application only.
std::expected<Answer, std::string> post_json(std::uint16_t port, std::string_view path,
                                             std::optional<std::string_view> token, const nlohmann::json& body);

// Status, headers and body of a whole answer.
std::expected<Answer, std::string> parse_response(std::string_view bytes);
std::expected<std::string, std::string> dechunk(std::string_view bytes);

}  // namespace tavik::cli
