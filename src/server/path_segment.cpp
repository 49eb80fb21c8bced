#include "server/path_segment.hpp"

#include "server/oauth_listener.hpp"

namespace tavik::server {

std::expected<std::string, ServerError> path_segment(std::string_view id, std::string_view what) {
    if (id.empty() || id == "." || id == "..") {
        return std::unexpected(ServerError::refused(std::string(what) + " cannot stand as one path segment"));
    }
    return oauth::urlencode(id);
}

}  // namespace tavik::server
