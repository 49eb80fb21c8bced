#include "server/collab_connection_socket.hpp"

// Boost.Asio only: this file must not include the run time's headers.
#include <pthread.h>

#include <thread>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/collab_websocket_stream.hpp"

namespace tavik::server::collab::reconnect {

std::string_view to_string(Reach reach) { return reach == Reach::Unreachable ? "Unreachable" : "Answered"; }

namespace wire {

// The process's one network thread; it lives until exit.
class NetThread {
public:
    NetThread() : guard_(net::make_work_guard(io_)), thread_([this] {
        pthread_setname_np(pthread_self(), "collab-net");
        io_.run();
    }) {}
    ~NetThread() {
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    net::io_context& io() { return io_; }

private:
    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> guard_;
    std::thread thread_;
};

net::io_context& net_io() {
    static NetThread thread;
    return thread.io();
}

}  // namespace wire

namespace {

using namespace wire;
namespace ssl = net::ssl;

// A server that accepts the connection but never finishes TLS would hold
// the session for ever otherwise.
constexpr auto kTlsHandshakeLimit = std::chrono::seconds(30);

// Peer and host name verified against the system's trust store.
ssl::context& tls_context() {
    static ssl::context context = [] {
        ssl::context made(ssl::context::tls_client);
        made.set_default_verify_paths();
        made.set_verify_mode(ssl::verify_peer);
        made.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        return made;
    }();
    return context;
}

class Opening final : public PendingOpen, public std::enable_shared_from_this<Opening> {
public:
    Opening(Endpoint endpoint, std::chrono::milliseconds limit, OpenDone done)
        : endpoint_(std::move(endpoint)), limit_(limit), done_(std::move(done)), resolver_(net_io()),
          timer_(net_io()), socket_(net_io()) {}

    void start() {
        net::post(net_io(), [self = shared_from_this()] {
            self->timer_.expires_after(self->limit_);
            self->timer_.async_wait([self](error_code error) {
                if (error || self->stage_ != Stage::Connecting) return;
                self->timed_out_ = true;
                self->resolver_.cancel();
                error_code ignored;
                self->socket_.close(ignored);
            });
            self->resolver_.async_resolve(self->endpoint_.host, std::to_string(self->endpoint_.port),
                                          [self](error_code error, tcp::resolver::results_type found) {
                                              self->on_resolved(error, std::move(found));
                                          });
        });
    }

    void cancel() override {
        net::post(net_io(), [self = shared_from_this()] {
            self->cancelled_ = true;
            self->timer_.cancel();
            self->resolver_.cancel();
            error_code ignored;
            if (self->plain_) beast::get_lowest_layer(*self->plain_).socket().close(ignored);
            if (self->tls_) beast::get_lowest_layer(*self->tls_).socket().close(ignored);
            self->socket_.close(ignored);
        });
    }

private:
    enum class Stage { Connecting, Handshaking, Done };

    void on_resolved(error_code error, tcp::resolver::results_type found) {
        if (error || cancelled_) return fail_connect(error);
        net::async_connect(socket_, found, [self = shared_from_this()](error_code connected, const tcp::endpoint&) {
            self->on_connected(connected);
        });
    }

    void fail_connect(error_code error) {
        timer_.cancel();
        const std::string message = timed_out_ ? "connect timed out"
                                    : cancelled_ ? "connection attempt cancelled"
                                                 : error.message();
        finish(std::unexpected(SocketError{Reach::Unreachable, message, std::nullopt}));
    }

    void on_connected(error_code error) {
        if (error || cancelled_ || timed_out_) return fail_connect(error);
        timer_.cancel();
        stage_ = Stage::Handshaking;
        error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        if (!endpoint_.tls) {
            plain_ = std::make_unique<PlainStream>(std::move(socket_));
            return handshake(*plain_);
        }
        tls_ = std::make_unique<TlsStream>(std::move(socket_), tls_context());
        auto& layer = tls_->next_layer();
        error_code not_address;
        net::ip::make_address(endpoint_.host, not_address);
        // SNI names a host, never an address literal.
        if (not_address && !SSL_set_tlsext_host_name(layer.native_handle(), endpoint_.host.c_str())) {
            return fail_handshake("TLS server name could not be set");
        }
        layer.set_verify_callback(ssl::host_name_verification(endpoint_.host));
        beast::get_lowest_layer(*tls_).expires_after(kTlsHandshakeLimit);
        layer.async_handshake(ssl::stream_base::client, [self = shared_from_this()](error_code shaken) {
            if (shaken || self->cancelled_) return self->fail_handshake(shaken.message());
            beast::get_lowest_layer(*self->tls_).expires_never();
            self->handshake(*self->tls_);
        });
    }

    template <class Stream>
    void handshake(Stream& stream) {
        upgrade(stream, response_, endpoint_.host_header, endpoint_.target,
                [self = shared_from_this(), &stream](error_code error) { self->on_handshake(error, stream); });
    }

    template <class Stream>
    void on_handshake(error_code error, Stream& stream) {
        (void)stream;
        if (!error && !cancelled_) {
            stage_ = Stage::Done;
            if constexpr (std::is_same_v<Stream, PlainStream>) {
                return finish(socket_over(std::move(plain_)));
            } else {
                return finish(socket_over(std::move(tls_)));
            }
        }
        if (error == websocket::error::upgrade_declined) {
            SocketError refused{Reach::Answered, "the server refused the upgrade: " + std::to_string(response_.result_int()),
                                HttpAnswer{static_cast<std::uint16_t>(response_.result_int()), response_.body()}};
            return finish(std::unexpected(std::move(refused)));
        }
        fail_handshake(cancelled_ ? std::string("connection attempt cancelled") : error.message());
    }

    void fail_handshake(std::string message) {
        finish(std::unexpected(SocketError{Reach::Answered, std::move(message), std::nullopt}));
    }

    void finish(std::expected<std::shared_ptr<WebSocket>, SocketError> outcome) {
        if (!done_) return;
        auto done = std::move(done_);
        done_ = nullptr;
        done(std::move(outcome));
    }

    Endpoint endpoint_;
    std::chrono::milliseconds limit_;
    OpenDone done_;
    tcp::resolver resolver_;
    net::steady_timer timer_;
    tcp::socket socket_;
    std::unique_ptr<PlainStream> plain_;
    std::unique_ptr<TlsStream> tls_;
    websocket::response_type response_;
    Stage stage_ = Stage::Connecting;
    bool timed_out_ = false;
    bool cancelled_ = false;
};

}  // namespace

std::shared_ptr<PendingOpen> open_socket(Endpoint endpoint, std::chrono::milliseconds connect_limit, OpenDone done) {
    auto opening = std::make_shared<Opening>(std::move(endpoint), connect_limit, std::move(done));
    opening->start();
    return opening;
}

}  // namespace tavik::server::collab::reconnect
