// The collaboration socket's TLS "wss" transport: its read loop, write queue and
// upgrade request, compiled apart from the other transport's.
#include "server/collab_websocket_stream.hpp"

namespace tavik::server::collab::reconnect::wire {

void upgrade(TlsStream& stream, websocket::response_type& response, const std::string& host_header,
             const std::string& target, std::function<void(error_code)> done) {
    upgrade_stream(stream, response, host_header, target, std::move(done));
}

std::shared_ptr<WebSocket> socket_over(std::unique_ptr<TlsStream> stream) {
    return std::make_shared<Socket<TlsStream>>(std::move(stream));
}

}  // namespace tavik::server::collab::reconnect::wire
