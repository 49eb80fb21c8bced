#pragma once
// The failure of a product-server operation. Only the kinds the client
// raises today; later kinds join here.

#include <string>
#include <utility>

namespace tavik::server {

struct ServerError {
    enum class Kind {
        Io,       // files, folders, settings on disk
        Http,     // the HTTP client could not be built or a request not sent
        Refused,  // a request the client will not send (an unsafe address)
    };
    Kind kind = Kind::Io;
    std::string message;

    static ServerError io(std::string message) { return {Kind::Io, std::move(message)}; }
    static ServerError http(std::string message) { return {Kind::Http, std::move(message)}; }
    static ServerError refused(std::string message) { return {Kind::Refused, std::move(message)}; }

    const std::string& to_string() const { return message; }
};

}  // namespace tavik::server
