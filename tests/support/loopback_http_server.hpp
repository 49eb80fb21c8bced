#pragma once
// A small HTTP server for tests of our HTTP clients. It listens on
// 127.0.0.1 only, on a port the kernel picks, and serves the routes a test
// registers. Replies can misbehave on purpose: announce a length and stop
// early, send the body without a length, trickle it slowly or redirect.
// Every route counts its requests and the body bytes it managed to send, so
// a test can tell what actually went over the wire.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::test {

struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    // true: Content-Length announces the whole body; false: chunked, no length.
    bool declare_length = true;
    // Drop the connection once this many body bytes are sent; what was
    // announced stays as if the whole body were coming.
    std::optional<std::size_t> cut_after;
    // The body goes out in pieces of this size, each after this pause.
    std::size_t piece_size = 64 * 1024;
    std::chrono::milliseconds piece_delay{0};
    // A pause before the status line goes out (the server "thinks").
    std::chrono::milliseconds delay{0};

    static HttpReply redirect(std::string location, int status = 302);
};

struct HttpRequest {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // 1 for the first request on its route, then 2, 3 …
    std::size_t hit = 0;
    // The raw query, without "?" (empty when there is none).
    std::string query;
    // The request target exactly as sent: path escapes undecoded, query
    // included.
    std::string target;
    // The parts of a multipart/form-data body.
    struct FormPart {
        std::string name;
        std::string filename;
        std::string content_type;
        std::string content;
    };
    std::vector<FormPart> form_parts;

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
    // Every header of that name, in arrival order.
    std::vector<std::string> headers_named(std::string_view name) const;
    // The decoded value of the first query pair named `name`.
    std::optional<std::string> query_param(std::string_view name) const;
    // The query's pair names and decoded values, in order.
    std::vector<std::pair<std::string, std::string>> query_pairs() const;
};

// A certificate chain and its key, PEM files, for serving HTTPS.
struct TlsFiles {
    std::string certificate_file;
    std::string key_file;
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Binds 127.0.0.1 on a free port and starts serving on its own thread.
    LoopbackHttpServer();
    // The same over TLS with the given certificate.
    explicit LoopbackHttpServer(const TlsFiles& tls);
    // Stops serving and waits for requests in flight (slow bodies stop early).
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Serves `path` (exact, no query) for `method`; a path registered twice
    // keeps its counters and takes the new handler. Unknown routes get 404.
    void route(std::string method, std::string path, Handler handler);
    // GET `path` answers the same reply every time.
    void get(std::string path, HttpReply reply);
    // Answers requests of any method to paths without a route (404 when it
    // gives nothing); such requests are counted under their own path.
    void fallback(std::function<std::optional<HttpReply>(const HttpRequest&)> handler);

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" (https with TLS) followed by `path`.
    std::string url(std::string_view path) const;
    // Requests received on the route, all methods together.
    std::size_t hits(std::string_view path) const;
    // Body bytes the route handed to the socket successfully.
    std::uint64_t body_bytes_sent(std::string_view path) const;

private:
    explicit LoopbackHttpServer(const std::optional<TlsFiles>& tls);

    struct State;
    std::unique_ptr<State> state_;
};

// A loopback port with nothing listening on it: bound once, then closed.
std::uint16_t closed_loopback_port();

}  // namespace tavik::test
