// The loopback HTTP server of the MCP bridge: one accept thread for the
// process, one thread per connection so that a call waiting on a card never
// holds up another request.

#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "local_agent/mcp_registry.hpp"
#include "utils/log.hpp"
#include "utils/loopback_peer.hpp"
#include "utils/named_thread.hpp"

namespace tavik::local_agent::mcp {

namespace {

constexpr std::string_view kMcpLogTarget = "tavik_app_lib::local_agent::mcp";
constexpr std::size_t kMcpBodyLimit = std::size_t{64} << 20;

// Each connection gets its own short-lived thread; the pool httplib would
// use otherwise has a fixed size that waiting calls could fill.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        auto task = std::make_shared<std::function<void()>>(std::move(fn));
        try {
            std::thread([task] { utils::loopback_connection::serve(*task); }).detach();
        } catch (const std::system_error& error) {
            // The task owns the accepted socket: serving it here closes it
            // (and holds off the next accept) rather than leaking it.
            log::warn(kMcpLogTarget, fmt::format("mcp request thread: {}", error.what()));
            utils::loopback_connection::serve(*task);
        }
    }
    void shutdown() override {}
};

// Counts a request's handler as running until it has answered, so that the
// quit can wait for the calls still touching the application.
class McpRequestInFlight {
public:
    explicit McpRequestInFlight(McpBridge::Registry& registry) : registry_(registry) {
        std::lock_guard lock(registry_.mutex);
        ++registry_.requests_in_flight;
    }
    ~McpRequestInFlight() {
        {
            std::lock_guard lock(registry_.mutex);
            --registry_.requests_in_flight;
        }
        registry_.requests_done.notify_all();
    }
    McpRequestInFlight(const McpRequestInFlight&) = delete;
    McpRequestInFlight& operator=(const McpRequestInFlight&) = delete;

private:
    McpBridge::Registry& registry_;
};

bool peer_of_another_user(const httplib::Request& request);

// Only the signed-in user's own programs speak to the endpoint: no browser
// (Origin), no rebound host name (Host), no socket of another account.
bool refused_mcp_request(const httplib::Request& request, std::uint16_t port) {
    if (request.has_header("Origin")) return true;
    const std::string host = request.get_header_value("Host");
    if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) return true;
    if (request.remote_port <= 0 || request.local_port <= 0) return true;
    return peer_of_another_user(request);
}

// Asked once per connection (ThreadPerConnection serves each one inside
// `loopback_connection::serve`).
bool peer_of_another_user(const httplib::Request& request) {
    return utils::loopback_connection::peer_is_foreign(
        [&request] {
            return utils::loopback_peer_uid(request.remote_addr, static_cast<std::uint16_t>(request.remote_port),
                                            request.local_addr, static_cast<std::uint16_t>(request.local_port));
        },
        [](const std::string& error) { log::warn(kMcpLogTarget, fmt::format("mcp peer check: {}", error)); });
}

std::string_view token_of(std::string_view target) {
    if (target.size() <= 4 || !target.starts_with("/mcp/")) return {};
    return target.substr(5);
}

SharedState registered_turn(McpBridge::Registry& registry, std::string_view token) {
    if (token.empty()) return nullptr;
    std::lock_guard lock(registry.mutex);
    const auto found = registry.turns.find(token);
    return found == registry.turns.end() ? nullptr : found->second;
}

void answer_empty(httplib::Response& response, int status) {
    response.status = status;
    response.body.clear();
}

}  // namespace

std::expected<std::uint16_t, std::string> start_mcp_server(std::shared_ptr<McpBridge::Registry> registry) {
    // Kept for the life of the process, as its accept thread is.
    auto* server = new httplib::Server();
    server->new_task_queue = [] { return new ThreadPerConnection(); };
    server->set_payload_max_length(kMcpBodyLimit);
    server->set_keep_alive_max_count(1000);

    const int port = server->bind_to_any_port("127.0.0.1");
    if (port < 0) {
        delete server;
        return std::unexpected(fmt::format("mcp bind: {}", std::strerror(errno ? errno : EADDRNOTAVAIL)));
    }
    if (port == 0 || port > 65535) {
        delete server;
        return std::unexpected(std::string("mcp bind: no port"));
    }
    registry->port = static_cast<std::uint16_t>(port);

    server->set_pre_routing_handler([registry](const httplib::Request& request, httplib::Response& response) {
        if (refused_mcp_request(request, registry->port)) {
            answer_empty(response, 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!registered_turn(*registry, token_of(request.target))) {
            answer_empty(response, 404);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.method != "POST") {
            answer_empty(response, 405);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server->Post(".*", [registry](const httplib::Request& request, httplib::Response& response) {
        const McpRequestInFlight in_flight(*registry);
        const SharedState state = registered_turn(*registry, token_of(request.target));
        if (!state) {
            answer_empty(response, 404);
            return;
        }
        EndpointAnswer answer = handle_post(state, request.body);
        if (answer.status != 200) {
            answer_empty(response, answer.status);
            return;
        }
        response.status = 200;
        response.set_content(std::move(answer.body), "application/json");
    });

    {
        std::lock_guard lock(registry->mutex);
        registry->stop_server = [server] { server->stop(); };
    }
    auto thread = mlt_engine::session::spawn_named_thread("tavik-local-mcp", [server] {
        if (!server->listen_after_bind()) log::warn(kMcpLogTarget, "mcp server stopped");
    });
    if (!thread) {
        server->stop();
        delete server;
        return std::unexpected(fmt::format("mcp thread: {}", thread.error()));
    }
    thread->detach();
    return registry->port;
}

}  // namespace tavik::local_agent::mcp
