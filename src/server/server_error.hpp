#pragma once
// The failure of a product-server operation. Every kind has a fixed English
// display text; callers append it to their own messages or pass it on.

#include <cstdint>
#include <string>
#include <utility>

namespace tavik::server {

struct ServerError {
    enum class Kind {
        Io,                  // files, folders, settings on disk
        Network,             // no answer, or an answer whose body does not decode
        Refused,             // a request the client will not send (an unsafe address)
        InvalidUrl,          // a request address that could not be built
        Unauthorized,        // 401 or 403 outside the retrying request frame
        Forbidden,           // 403 inside the request frame; `message` is the body
        NotAuthenticated,    // no usable access token
        AuthSessionChanged,  // the account or session changed during the call
        OauthAborted,        // the browser sign-in could not start or finish
        BadStatus,           // any other unexpected status
        Serialization,       // JSON that could not be written or read
    };
    Kind kind = Kind::Io;
    std::string message;
    std::uint16_t status = 0;  // BadStatus only; `message` is then the body

    static ServerError io(std::string message) { return {Kind::Io, std::move(message)}; }
    static ServerError network(std::string message) { return {Kind::Network, std::move(message)}; }
    // The HTTP client could not be built or a request not sent.
    static ServerError http(std::string message) { return network(std::move(message)); }
    static ServerError refused(std::string message) { return {Kind::Refused, std::move(message)}; }
    static ServerError invalid_url(std::string message) { return {Kind::InvalidUrl, std::move(message)}; }
    static ServerError forbidden(std::string body) { return {Kind::Forbidden, std::move(body)}; }
    static ServerError unauthorized() { return {Kind::Unauthorized, {}}; }
    static ServerError not_authenticated() { return {Kind::NotAuthenticated, {}}; }
    static ServerError auth_session_changed() { return {Kind::AuthSessionChanged, {}}; }
    static ServerError oauth_aborted(std::string message) { return {Kind::OauthAborted, std::move(message)}; }
    static ServerError bad_status(std::uint16_t status, std::string body) {
        return {Kind::BadStatus, std::move(body), status};
    }
    static ServerError serialization(std::string message) { return {Kind::Serialization, std::move(message)}; }

    bool is_status(std::uint16_t code) const { return kind == Kind::BadStatus && status == code; }

    std::string to_string() const {
        switch (kind) {
            case Kind::Io:
                return message;
            case Kind::Network:
                return "network error: " + message;
            case Kind::Refused:
                return message;
            case Kind::InvalidUrl:
                return "invalid base URL: " + message;
            case Kind::Forbidden:
                return "forbidden: " + message;
            case Kind::Unauthorized:
                return "unauthorized (check API token)";
            case Kind::NotAuthenticated:
                return "not authenticated (no active session)";
            case Kind::AuthSessionChanged:
                return "authenticated account changed during request";
            case Kind::OauthAborted:
                return "oauth flow aborted: " + message;
            case Kind::BadStatus:
                return "unexpected status " + std::to_string(status) + ": " + message;
            case Kind::Serialization:
                return "serialization error: " + message;
        }
        return message;
    }
};

}  // namespace tavik::server
