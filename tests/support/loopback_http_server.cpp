#include "support/loopback_http_server.hpp"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace tavik::test {

namespace {

struct Route {
    std::map<std::string, LoopbackHttpServer::Handler> handlers;  // by method
    std::atomic<std::size_t> hits{0};
    std::atomic<std::uint64_t> bytes_sent{0};
};

bool iequal(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

HttpReply HttpReply::redirect(std::string location, int status) {
    HttpReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequal(key, name)) return value;
    }
    return {};
}

std::vector<std::string> HttpRequest::headers_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
        if (iequal(key, name)) out.push_back(value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> HttpRequest::query_pairs() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        out.emplace_back(httplib::detail::decode_url(name, true), httplib::detail::decode_url(value, true));
        start = end + 1;
    }
    return out;
}

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
    for (auto& [key, value] : query_pairs()) {
        if (key == name) return value;
    }
    return std::nullopt;
}

struct LoopbackHttpServer::State {
    std::unique_ptr<httplib::Server> server;
    bool tls = false;
    std::function<std::optional<HttpReply>(const HttpRequest&)> fallback;
    std::thread thread;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::map<std::string, std::unique_ptr<Route>, std::less<>> routes;

    Route& route_for(const std::string& path) {
        auto& slot = routes[path];
        if (!slot) slot = std::make_unique<Route>();
        return *slot;
    }

    bool has_handlers(const Route& route) const {
        std::lock_guard lock(mutex);
        return !route.handlers.empty();
    }

    const Route* find(std::string_view path) const {
        std::lock_guard lock(mutex);
        auto it = routes.find(path);
        return it == routes.end() ? nullptr : it->second.get();
    }

    // Sleeps `delay`, waking early when the server stops; false when stopping.
    bool pause(std::chrono::milliseconds delay) const {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
            if (stopping) return false;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(
                    std::chrono::milliseconds(5), until - std::chrono::steady_clock::now()));
        }
        return !stopping;
    }

    void dispatch(const httplib::Request& req, httplib::Response& res) {
        Handler handler;
        Route* route = nullptr;
        HttpRequest request{req.method, req.path, req.body, {}, 0};
        request.target = req.target;
        if (const std::size_t mark = req.target.find('?'); mark != std::string::npos) {
            request.query = req.target.substr(mark + 1);
        }
        for (const auto& [name, file] : req.files) {
            request.form_parts.push_back({file.name, file.filename, file.content_type, file.content});
        }
        std::function<std::optional<HttpReply>(const HttpRequest&)> fallback_handler;
        {
            std::lock_guard lock(mutex);
            fallback_handler = fallback;
            auto it = routes.find(req.path);
            if (it != routes.end()) {
                route = it->second.get();
                auto h = route->handlers.find(req.method);
                if (h != route->handlers.end()) handler = h->second;
            }
        }
        // A path that only the fallback serves has a route for its counters
        // and no handlers.
        const bool unrouted = route == nullptr || (!handler && !has_handlers(*route));
        if (unrouted && fallback_handler) {
            for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
            auto reply = fallback_handler(request);
            if (!reply) {
                res.status = 404;
                return;
            }
            Route* counted = route;
            if (counted == nullptr) {
                std::lock_guard lock(mutex);
                counted = &route_for(req.path);
            }
            ++counted->hits;
            answer(std::move(*reply), *counted, res);
            return;
        }
        if (route == nullptr) {
            res.status = 404;
            return;
        }
        request.hit = ++route->hits;
        if (!handler) {
            res.status = 405;
            return;
        }
        for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
        answer(handler(request), *route, res);
    }

    void answer(HttpReply reply, Route& route, httplib::Response& res) {
        if (!pause(reply.delay)) return;
        res.status = reply.status;
        for (const auto& [key, value] : reply.headers) res.set_header(key, value);

        auto body = std::make_shared<const std::string>(std::move(reply.body));
        const bool cut = reply.cut_after.has_value();
        const std::size_t end = std::min(reply.cut_after.value_or(body->size()), body->size());
        const std::size_t piece = std::max<std::size_t>(1, reply.piece_size);
        const auto delay = reply.piece_delay;

        // Writes the next piece at `offset`; false drops the connection.
        auto send_piece = [this, body, end, piece, delay, &route](std::size_t offset,
                                                                  httplib::DataSink& sink) {
            if (!pause(delay)) return false;
            const std::size_t n = std::min(piece, end - offset);
            if (!sink.write(body->data() + offset, n)) return false;
            route.bytes_sent += n;
            return true;
        };

        if (reply.declare_length) {
            if (body->empty()) {
                res.set_content(std::string(), reply.content_type);
                return;
            }
            res.set_content_provider(
                body->size(), reply.content_type,
                [send_piece, end](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset >= end) return false;  // only reached when cut
                    return send_piece(offset, sink);
                });
        } else {
            res.set_chunked_content_provider(
                reply.content_type,
                [send_piece, end, cut](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= end) {
                        if (cut) return false;
                        sink.done();
                        return true;
                    }
                    return send_piece(offset, sink);
                });
        }
    }
};

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(std::optional<TlsFiles>()) {}

LoopbackHttpServer::LoopbackHttpServer(const TlsFiles& tls) : LoopbackHttpServer(std::optional<TlsFiles>(tls)) {}

LoopbackHttpServer::LoopbackHttpServer(const std::optional<TlsFiles>& tls) : state_(std::make_unique<State>()) {
    if (tls) {
        auto secure = std::make_unique<httplib::SSLServer>(tls->certificate_file.c_str(), tls->key_file.c_str());
        if (!secure->is_valid()) throw std::runtime_error("loopback https server: cannot load the certificate");
        state_->server = std::move(secure);
        state_->tls = true;
    } else {
        state_->server = std::make_unique<httplib::Server>();
    }
    auto& server = *state_->server;
    // Clients under test close their connections; a short keep-alive wait
    // keeps shutdown quick when one does not.
    server.set_keep_alive_timeout(1);
    auto dispatch = [state = state_.get()](const httplib::Request& req, httplib::Response& res) {
        state->dispatch(req, res);
    };
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    server.Put(".*", dispatch);
    server.Patch(".*", dispatch);
    server.Delete(".*", dispatch);
    server.Options(".*", dispatch);

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("loopback http server: cannot bind 127.0.0.1");
    state_->port = static_cast<std::uint16_t>(port);
    state_->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so wait for it.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer() {
    state_->stopping = true;
    state_->server->stop();
    state_->thread.join();
}

void LoopbackHttpServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->route_for(path).handlers[std::move(method)] = std::move(handler);
}

void LoopbackHttpServer::get(std::string path, HttpReply reply) {
    route("GET", std::move(path), [reply = std::move(reply)](const HttpRequest&) { return reply; });
}

void LoopbackHttpServer::fallback(std::function<std::optional<HttpReply>(const HttpRequest&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(handler);
}

std::uint16_t LoopbackHttpServer::port() const { return state_->port; }

std::string LoopbackHttpServer::url(std::string_view path) const {
    return (state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(state_->port) +
           std::string(path);
}

std::size_t LoopbackHttpServer::hits(std::string_view path) const {
    const Route* route = state_->find(path);
    return route == nullptr ? 0 : route->hits.load();
}

std::uint64_t LoopbackHttpServer::body_bytes_sent(std::string_view path) const {
    const Route* route = state_->find(path);
    return route == nullptr ? 0 : route->bytes_sent.load();
}

std::uint16_t closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("closed_loopback_port: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("closed_loopback_port: bind failed");
    return ntohs(addr.sin_port);
}

}  // namespace tavik::test
