#pragma once
// The failure of a product-server operation. Every kind has a fixed English
// display text; IPC commands answer it to the page as it stands, other
// subsystems wrap it by the same text. The text fields hold the failure's
// message already formatted, so an error can move between threads freely.

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace tavik::json {
class Error;
}

namespace tavik::server {

struct HttpResponse;

struct ServerError {
    enum class Kind {
        Io,                  // a local file or folder step failed
        Network,             // no answer, a time limit, a body that did not read or decode
        Refused,             // a request the client will not send (an unsafe address or method)
        InvalidUrl,          // a request address that could not be built
        Unauthorized,        // 401 to a call made outside the retrying request frame
        Forbidden,           // 403; `message` is the "detail" of a JSON body, else the body
        NotAuthenticated,    // no usable access token, or 401 inside the request frame
        AuthSessionChanged,  // the account or session changed during the call
        OauthAborted,        // the browser sign-in could not start or finish
        BadStatus,           // any other unexpected status; `message` is the body
        Serialization,       // JSON that could not be written or read, or a failed content check
    };
    Kind kind = Kind::Io;
    std::string message;
    std::uint16_t status = 0;  // BadStatus only

    static ServerError io(std::string message) { return {Kind::Io, std::move(message)}; }
    // "<operating system's message> (os error N)".
    static ServerError from_io(const std::error_code& error);
    static ServerError network(std::string message) { return {Kind::Network, std::move(message)}; }
    // The HTTP client could not be built or a request not sent.
    static ServerError http(std::string message) { return network(std::move(message)); }
    // A body that does not decode as the operation's record.
    static ServerError decoding() { return network("error decoding response body"); }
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
    // A JSON reader or writer error, with its line and column.
    static ServerError from_json(const json::Error& error);

    bool is(Kind k) const { return kind == k; }
    bool is_status(std::uint16_t code) const { return kind == Kind::BadStatus && status == code; }

    // The display text.
    std::string to_string() const {
        switch (kind) {
            case Kind::Io:
                return "io error: " + message;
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

    // The form for logs: `Network("…")`, `BadStatus { status: 404, body: "" }`,
    // `NotAuthenticated`. Never give it a secret.
    std::string debug_string() const;

    friend bool operator==(const ServerError&, const ServerError&) = default;
};

// An unsuccessful answer of an exchange as BadStatus with its status and
// body text (the body is already read: an unreadable one arrived empty).
ServerError bad_status(const HttpResponse& response);

}  // namespace tavik::server
