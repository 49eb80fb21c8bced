#include "server/server_error.hpp"

#include "server/http_client.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::server {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

ServerError ServerError::from_io(const std::error_code& error) {
    return io(error.message() + " (os error " + std::to_string(error.value()) + ")");
}

ServerError ServerError::from_json(const json::Error& error) { return serialization(error.to_string()); }

std::string ServerError::debug_string() const {
    switch (kind) {
        case Kind::Io:
            return "Io(" + quoted(message) + ")";
        case Kind::Network:
            return "Network(" + quoted(message) + ")";
        case Kind::Refused:
            return "Refused(" + quoted(message) + ")";
        case Kind::InvalidUrl:
            return "InvalidUrl(" + quoted(message) + ")";
        case Kind::Forbidden:
            return "Forbidden { body: " + quoted(message) + " }";
        case Kind::Unauthorized:
            return "Unauthorized";
        case Kind::NotAuthenticated:
            return "NotAuthenticated";
        case Kind::AuthSessionChanged:
            return "AuthSessionChanged";
        case Kind::OauthAborted:
            return "OauthAborted(" + quoted(message) + ")";
        case Kind::BadStatus:
            return "BadStatus { status: " + std::to_string(status) + ", body: " + quoted(message) + " }";
        case Kind::Serialization:
            return "Serialization(" + quoted(message) + ")";
    }
    return message;
}

ServerError bad_status(const HttpResponse& response) {
    return ServerError::bad_status(static_cast<std::uint16_t>(response.status), response.body);
}

}  // namespace tavik::server
