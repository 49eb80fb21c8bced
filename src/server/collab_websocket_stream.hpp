#pragma once
// The WebSocket halves of the collaboration socket, on Boost.Beast. The
// read loop, the write queue and the upgrade request are compiled once per
// transport, the plain one in collab_websocket_plain.cpp and the TLS one in
// collab_websocket_tls.cpp: each instantiates the whole websocket stream
// over its layer, and one unit holding both took over a minute to compile
// under the sanitizers. Boost.Asio only: this header must not meet the run
// time's standalone Asio.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/collab_connection_socket.hpp"

namespace tavik::server::collab::reconnect::wire {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The process's one network thread (collab_connection_socket.cpp).
net::io_context& net_io();

// Sends the upgrade request over a connected stream; `done` runs on the
// network thread with the handshake's outcome, `response` filled in.
void upgrade(PlainStream& stream, websocket::response_type& response, const std::string& host_header,
             const std::string& target, std::function<void(error_code)> done);
void upgrade(TlsStream& stream, websocket::response_type& response, const std::string& host_header,
             const std::string& target, std::function<void(error_code)> done);

// The socket over an upgraded stream.
std::shared_ptr<WebSocket> socket_over(std::unique_ptr<PlainStream> stream);
std::shared_ptr<WebSocket> socket_over(std::unique_ptr<TlsStream> stream);

// What both transports' units instantiate.
template <class Stream>
void upgrade_stream(Stream& stream, websocket::response_type& response, const std::string& host_header,
                    const std::string& target, std::function<void(error_code)> done) {
    stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    stream.async_handshake(response, host_header, target, std::move(done));
}

template <class Stream>
class Socket final : public WebSocket, public std::enable_shared_from_this<Socket<Stream>> {
public:
    explicit Socket(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

    void start_reading(std::function<void(Inbound)> deliver) override {
        net::post(net_io(), [self = this->shared_from_this(), deliver = std::move(deliver)]() mutable {
            self->deliver_ = std::move(deliver);
            self->read_next();
        });
    }

    void write(std::string text, std::function<void(std::optional<std::string>)> done) override {
        net::post(net_io(), [self = this->shared_from_this(), text = std::move(text), done = std::move(done)]() mutable {
            if (self->closed_) {
                done(std::string("the socket is closed"));
                return;
            }
            self->writes_.push_back({std::move(text), std::move(done)});
            if (self->writes_.size() == 1) self->write_front();
        });
    }

    void close() override {
        net::post(net_io(), [self = this->shared_from_this()] {
            if (self->closed_) return;
            self->closed_ = true;
            error_code ignored;
            beast::get_lowest_layer(*self->stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(*self->stream_).socket().close(ignored);
        });
    }

private:
    struct Write {
        std::string text;
        std::function<void(std::optional<std::string>)> done;
    };

    void read_next() {
        stream_->async_read(buffer_, [self = this->shared_from_this()](error_code error, std::size_t) {
            self->on_read(error);
        });
    }

    void on_read(error_code error) {
        if (!error) {
            // Binary messages are not part of the protocol; pings and pongs
            // are answered by the stream itself.
            if (stream_->got_text()) deliver_(Inbound{Inbound::Kind::Text, beast::buffers_to_string(buffer_.data()), {}});
            buffer_.consume(buffer_.size());
            read_next();
            return;
        }
        Inbound last;
        if (error == websocket::error::closed) {
            last.kind = Inbound::Kind::Close;
            const auto& reason = stream_->reason();
            if (reason.code != websocket::close_code::none) last.code = static_cast<std::uint16_t>(reason.code);
        } else if (closed_ || error == net::error::eof || error == beast::http::error::end_of_stream ||
                   error == net::error::operation_aborted) {
            last.kind = Inbound::Kind::End;
        } else {
            last.kind = Inbound::Kind::Error;
            last.text = error.message();
        }
        auto deliver = std::move(deliver_);
        deliver_ = nullptr;
        deliver(std::move(last));
    }

    void write_front() {
        stream_->text(true);
        stream_->async_write(net::buffer(writes_.front().text),
                             [self = this->shared_from_this()](error_code error, std::size_t) {
                                 auto done = std::move(self->writes_.front().done);
                                 self->writes_.pop_front();
                                 if (!self->writes_.empty()) self->write_front();
                                 done(error ? std::optional<std::string>(error.message()) : std::nullopt);
                             });
    }

    std::unique_ptr<Stream> stream_;
    beast::flat_buffer buffer_;
    std::function<void(Inbound)> deliver_;
    std::deque<Write> writes_;
    bool closed_ = false;
};

}  // namespace tavik::server::collab::reconnect::wire
