#include "server/tasks.hpp"

#include <nlohmann/json.hpp>

namespace tavik::server {

ServerError server_error_from_status(std::uint16_t status, std::string_view body) {
    if (status == 401) return ServerError::unauthorized();
    if (status == 403) {
        const auto value = nlohmann::json::parse(body, nullptr, false);
        if (value.is_object()) {
            auto detail = value.find("detail");
            if (detail != value.end() && detail->is_string()) return ServerError::forbidden(detail->get<std::string>());
        }
        return ServerError::forbidden(std::string(body));
    }
    return ServerError::bad_status(status, std::string(body));
}

}  // namespace tavik::server
