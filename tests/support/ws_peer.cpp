#include "support/ws_peer.hpp"

// Boost.Asio only: this file must not include the run time's headers.
#include <sys/socket.h>

#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

class Conn;

bool echoed(const std::string& text) {
    auto frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object()) return false;
    auto type = frame.find("type");
    auto commit = frame.find("commit_id");
    if (type == frame.end() || !type->is_string() || commit == frame.end() || !commit->is_string()) return false;
    return *type == "ops" || *type == "doc.update" || *type == "doc.sync";
}

}  // namespace

struct WsPeer::State {
    explicit State(ProductServerStandIn& s) : stand_in(s), acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {}

    ProductServerStandIn& stand_in;
    net::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;

    mutable std::mutex mutex;
    std::deque<WsScript> scripts;           // guarded by mutex
    std::vector<std::string> targets;       // guarded by mutex
    std::vector<std::string> received;      // guarded by mutex
    std::size_t accepted = 0;               // guarded by mutex
    std::vector<std::uint16_t> client_closes;  // guarded by mutex
    std::weak_ptr<Conn> newest;             // io thread only
    std::set<int> relay_fds;                // guarded by mutex
    std::vector<std::thread> relays;        // guarded by mutex
    bool stopping = false;                  // guarded by mutex

    void accept_next();
    void serve(tcp::socket socket);
    void relay(tcp::socket client, beast::flat_buffer buffer, http::request<http::string_body> first);
    WsScript take_script() {
        std::lock_guard lock(mutex);
        if (scripts.empty()) return {};
        WsScript next = std::move(scripts.front());
        scripts.pop_front();
        return next;
    }
};

namespace {

class Conn : public std::enable_shared_from_this<Conn> {
public:
    Conn(WsPeer::State* state, tcp::socket socket, WsScript script)
        : state_(state), ws_(std::move(socket)), script_(std::move(script)) {}

    void start(http::request<http::string_body> request) {
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (error) return;
            {
                std::lock_guard lock(self->state_->mutex);
                ++self->state_->accepted;
            }
            self->state_->newest = self;
            for (const auto& frame : self->script_.frames) self->send(frame);
            if (self->script_.close_code) {
                self->close(*self->script_.close_code);
            } else if (self->script_.drop) {
                self->drop();
            }
            self->read();
        });
    }

    void send(std::string text) {
        writes_.push_back(std::move(text));
        if (writes_.size() == 1) write_front();
    }

    void close(std::uint16_t code) {
        closing_ = code;
        if (writes_.empty()) do_close();
    }

    void drop() {
        dropped_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return self->ended(error);
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            {
                std::lock_guard lock(self->state_->mutex);
                self->state_->received.push_back(text);
            }
            if (self->script_.echo_acks && echoed(text)) self->send(text);
            self->read();
        });
    }

    void ended(beast::error_code error) {
        // A stopping peer's own cancellations and the closes it scripted
        // are not the client's doing.
        if (closing_ || dropped_ || error == net::error::operation_aborted) return;
        const auto code = error == websocket::error::closed ? static_cast<std::uint16_t>(ws_.reason().code)
                                                            : std::uint16_t{1006};
        std::lock_guard lock(state_->mutex);
        state_->client_closes.push_back(code);
    }

    void write_front() {
        ws_.text(true);
        ws_.async_write(net::buffer(writes_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->writes_.pop_front();
            if (error) return;
            if (!self->writes_.empty()) return self->write_front();
            if (self->closing_) self->do_close();
        });
    }

    void do_close() {
        const auto code = *closing_;
        ws_.async_close(websocket::close_reason(code), [self = shared_from_this()](beast::error_code) {});
    }

    WsPeer::State* state_;  // outlives every connection: they live in its io_context
    websocket::stream<beast::tcp_stream> ws_;
    WsScript script_;
    beast::flat_buffer buffer_;
    std::deque<std::string> writes_;
    std::optional<std::uint16_t> closing_;
    bool dropped_ = false;
};

}  // namespace

void WsPeer::State::accept_next() {
    acceptor.async_accept([self = this](beast::error_code error, tcp::socket socket) {
        if (error) return;
        self->serve(std::move(socket));
        self->accept_next();
    });
}

void WsPeer::State::serve(tcp::socket socket) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto request = std::make_shared<http::request<http::string_body>>();
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    http::async_read(*held, *buffer, *request, [self = this, buffer, request, held](beast::error_code error, std::size_t) {
        if (error) return;
        const std::string target(request->target());
        if (!websocket::is_upgrade(*request) || !target.starts_with("/v0/ws/canvas/")) {
            std::lock_guard lock(self->mutex);
            if (self->stopping) return;
            self->relays.emplace_back([self, client = std::move(*held), buffer = std::move(*buffer),
                                       first = std::move(*request)]() mutable {
                self->relay(std::move(client), std::move(buffer), std::move(first));
            });
            return;
        }
        {
            std::lock_guard lock(self->mutex);
            self->targets.push_back(target);
        }
        WsScript script = self->take_script();
        HttpRequest as_seen;
        as_seen.query = target.substr(std::min(target.find('?') + 1, target.size()));
        const auto token = as_seen.query_param("token").value_or("");
        as_seen.headers.emplace_back("Authorization", "Bearer " + token);
        if (!script.refuse_status && !self->stand_in.account_of(as_seen)) script.refuse_status = 401;
        if (script.refuse_status) {
            auto response = std::make_shared<http::response<http::string_body>>(
                static_cast<http::status>(*script.refuse_status), 11);
            response->body() = script.refuse_body;
            response->set(http::field::content_type, "text/plain");
            response->keep_alive(false);
            response->prepare_payload();
            http::async_write(*held, *response, [held, response](beast::error_code, std::size_t) {
                beast::error_code ignored;
                held->shutdown(tcp::socket::shutdown_both, ignored);
            });
            return;
        }
        std::make_shared<Conn>(self, std::move(*held), std::move(script))->start(std::move(*request));
    });
}

void WsPeer::State::relay(tcp::socket client, beast::flat_buffer buffer, http::request<http::string_body> first) {
    // Blocking on a thread of its own: the stand-in is on loopback.
    beast::error_code error;
    tcp::socket backend(client.get_executor());
    const std::string base = stand_in.base_url();
    const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    backend.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
    if (error) return;
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        relay_fds.insert(client.native_handle());
        relay_fds.insert(backend.native_handle());
    }
    // The first request goes over whole; then bytes flow both ways
    // unchanged until either side closes.
    http::write(backend, first, error);
    if (!error && buffer.size() > 0) net::write(backend, buffer.data(), error);
    const auto pump = [](tcp::socket& from, tcp::socket& to) {
        char chunk[16384];
        beast::error_code failed;
        for (;;) {
            const std::size_t n = from.read_some(net::buffer(chunk), failed);
            if (failed || net::write(to, net::buffer(chunk, n), failed) != n || failed) break;
        }
        beast::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
    };
    if (!error) {
        std::thread upstream([&] { pump(client, backend); });
        pump(backend, client);
        beast::error_code ignored;
        client.shutdown(tcp::socket::shutdown_both, ignored);
        backend.shutdown(tcp::socket::shutdown_both, ignored);
        upstream.join();
    }
    {
        std::lock_guard lock(mutex);
        relay_fds.erase(client.native_handle());
        relay_fds.erase(backend.native_handle());
    }
    beast::error_code ignored;
    client.shutdown(tcp::socket::shutdown_both, ignored);
}

WsPeer::WsPeer(ProductServerStandIn& stand_in) : state_(std::make_unique<State>(stand_in)) {
    state_->accept_next();
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

WsPeer::~WsPeer() {
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Unblocks the relays' reads; the sockets stay theirs to close.
        for (int fd : state_->relay_fds) ::shutdown(fd, SHUT_RDWR);
        relays = std::move(state_->relays);
    }
    for (auto& relay : relays) relay.join();
    state_->io.stop();
    state_->thread.join();
}

std::string WsPeer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

void WsPeer::script(std::vector<WsScript> scripts) {
    std::lock_guard lock(state_->mutex);
    for (auto& script : scripts) state_->scripts.push_back(std::move(script));
}

void WsPeer::send(std::string text) {
    net::post(state_->io, [state = state_.get(), text = std::move(text)]() mutable {
        if (auto conn = state->newest.lock()) conn->send(std::move(text));
    });
}

void WsPeer::close(std::uint16_t code) {
    net::post(state_->io, [state = state_.get(), code] {
        if (auto conn = state->newest.lock()) conn->close(code);
    });
}

std::vector<std::string> WsPeer::targets() const {
    std::lock_guard lock(state_->mutex);
    return state_->targets;
}

std::vector<std::string> WsPeer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::size_t WsPeer::accepted() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

std::vector<std::uint16_t> WsPeer::client_closes() const {
    std::lock_guard lock(state_->mutex);
    return state_->client_closes;
}

}  // namespace tavik::test
