#pragma once
// The product-server client's HTTP client over libcurl. Only http and https
// are spoken and TLS certificates are always verified. Redirects are
// followed by this code, not by libcurl, so that every hop can be checked:
// a hop stays on http/https and never goes from https down to http, and the
// bearer token and the cookies of the store go only to the origin the
// request was made for (cookies set by another origin's answer are not
// taken in either). A bearer token travels only over https or plain
// http to a loopback host. Header values (bearer, cookies) are never logged.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::server {

class CookieStore;  // server/cookies.hpp

using Headers = std::vector<std::pair<std::string, std::string>>;

// The identification every client of the product server sends:
// "tavik-app/0.80.0 (<os>; <arch>)" with the build's names in lower case.
std::string user_agent();
inline constexpr std::string_view kClientHeaderName = "x-tavik-client";
inline constexpr std::string_view kClientHeaderValue = "desktop";
inline constexpr std::string_view kAppVersion = "0.80.0";

// One part of a multipart/form-data body, streamed from an open file.
struct FilePart {
    std::string field_name;
    std::shared_ptr<std::FILE> file;          // read from its start; rewound for a repeated hop
    std::optional<std::string> file_name;     // none: the part has no file name
    std::string content_type;
    std::optional<std::uint64_t> size;        // none: sent without a length
};

struct Request {
    std::string method = "GET";  // GET, POST, PUT, PATCH or DELETE
    std::string url;
    std::string bearer;  // "Authorization: Bearer <bearer>" when not empty
    Headers headers;
    std::optional<std::string> json_body;  // sent as `body_content_type`
    // The Content-Type of `json_body`: a JSON document unless the caller
    // sends raw bytes of another type (a picture uploaded as the body).
    std::string body_content_type = "application/json";
    std::optional<FilePart> file_part;     // multipart/form-data with this file part
    // A raw body streamed from the caller instead (a file PUT as it is): asked
    // for at most the given number of bytes, it answers how many it wrote,
    // 0 at the end, or kStreamFailed to abort the request. Sent with
    // Content-Length `body_stream_size`. It cannot be replayed, so a redirect
    // of such a request fails instead of being followed.
    static constexpr std::size_t kStreamFailed = static_cast<std::size_t>(-1);
    std::function<std::size_t(char* buffer, std::size_t capacity)> body_stream;
    std::uint64_t body_stream_size = 0;
    Headers leading_form_fields;           // text fields before the file part, in order
    Headers form_fields;                   // text fields after the file part, in order
    // Replaces the client's total limit for this request (zero: no limit).
    std::optional<std::chrono::milliseconds> timeout;
    // Replaces the client's connect limit for this request (a call that waits
    // without a total limit still gives up on a server that never accepts).
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Takes the final answer's body as it arrives instead of
    // HttpResponse::body (downloads); answering false stops the transfer.
    std::function<bool(std::string_view)> body_sink;
    // Told the final answer's status and headers once, before its first
    // body byte reaches `body_sink` (or, for an answer without a body, when
    // it has ended), so that a reader can decide what the bytes are for
    // before any of them arrive.
    std::function<void(long status, const Headers& headers)> on_answer_head;
    // Asked again and again while the exchange runs (often while bytes
    // move, about once a second while none do); answering false ends it as
    // a transport failure. Watchdogs that judge progress by their own
    // windows live here.
    std::function<bool()> keep_going;
    // Longest body kept in HttpResponse::body; a longer one fails the call.
    std::size_t max_body_bytes = std::size_t{1} << 20;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    Headers headers;  // of the final answer, in arrival order
    std::string url;  // the final address, after redirects

    // The first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
};

// What a client is built with. The defaults are the REST clients' (5 s in
// all); the transfer clients set a connect and a read limit instead.
struct HttpSettings {
    // Sent with every request.
    std::string user_agent;
    Headers default_headers;
    std::chrono::milliseconds total_timeout{5000};  // zero: none
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The longest wait for more bytes of an answer.
    std::optional<std::chrono::seconds> read_timeout;
    // Supplies each request's Cookie header and takes the answers'
    // Set-Cookie headers; none: cookies are neither sent nor stored.
    std::shared_ptr<CookieStore> cookies;
    int max_redirects = 10;
    // When set, a redirect answer is handed to the caller as it came instead
    // of being followed (a client that must never leave its origin).
    bool return_redirects = false;
    // When cleared, the proxy environment variables are ignored and every
    // request goes straight to its host (a private-network peer).
    bool use_proxy = true;
    // A CA bundle to trust instead of the system's (a private CA).
    std::string ca_file;
};

// The settings every client of the product server starts from: the user
// agent above and the default header "x-tavik-client: desktop", so that all
// of them send the same identification.
HttpSettings base_builder();

class HttpClient {
public:
    static constexpr std::size_t kMaxResponseBytes = std::size_t{1} << 20;

    // Fails with the client's error text when libcurl cannot be set up.
    static std::expected<HttpClient, std::string> create(HttpSettings settings = base_builder());

    // Sends the request and follows redirects. Blocking: run it on the
    // blocking pool. Fails with the HTTP client's error description when no
    // answer arrives (connection, TLS, time limit, a refused redirect, a
    // body over the limit) or when the address may not carry the bearer.
    std::expected<HttpResponse, std::string> send(const Request& request) const;

    // Shorthands kept for the callers that predate `send`.
    std::expected<HttpResponse, std::string> post_json(const std::string& url, std::string_view bearer,
                                                       const std::string& json_body) const;
    std::expected<HttpResponse, std::string> get(const std::string& url, std::string_view bearer,
                                                 const Headers& headers = {}) const;
    std::expected<HttpResponse, std::string> del(const std::string& url, std::string_view bearer) const;

    const HttpSettings& settings() const { return settings_; }
    const std::shared_ptr<CookieStore>& cookies() const { return settings_.cookies; }

private:
    explicit HttpClient(HttpSettings settings) : settings_(std::move(settings)) {}
    HttpSettings settings_;
};

// Whether a bearer token may be sent to `url`: https anywhere, http only to
// a loopback host (127.0.0.0/8, ::1, localhost).
bool may_carry_bearer(std::string_view url);

// "scheme://host:port" of an absolute http(s) URL, lower case, with the
// scheme's default port filled in; none when the URL does not parse.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace tavik::server
