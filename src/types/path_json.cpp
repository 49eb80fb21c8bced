#include "types/path_json.hpp"

#include "utils/json/detail/utf8.hpp"
#include "utils/utf8.hpp"

namespace tavik::types {

std::optional<json::Error> non_utf8_path_error(std::string_view record, std::string_view key,
                                               std::string_view path) {
    if (json::detail::valid_utf8(path)) return std::nullopt;
    std::string message = "cannot write ";
    message.append(record).append(": `").append(key).append("` is not valid UTF-8: ");
    message.append(utils::lossy_utf8(path));
    return json::Error(std::move(message));
}

}  // namespace tavik::types
