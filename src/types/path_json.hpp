#pragma once
// Paths are held as their bytes and stored as UTF-8 JSON text. A path whose
// bytes are not UTF-8 cannot be stored; the writer refuses the whole record
// with an error that names the record, the key and the path as it would be
// shown (invalid bytes replaced), before any byte of the record is written.

#include <optional>
#include <string>
#include <string_view>

#include "utils/json/json_error.hpp"

namespace tavik::types {

// None when `path` is UTF-8; else "cannot write {record}: `{key}` is not
// valid UTF-8: {path shown}".
std::optional<json::Error> non_utf8_path_error(std::string_view record, std::string_view key,
                                               std::string_view path);
inline std::optional<json::Error> non_utf8_path_error_if_set(
    std::string_view record, std::string_view key, const std::optional<std::string>& path) {
    return path ? non_utf8_path_error(record, key, std::string_view(*path)) : std::nullopt;
}

}  // namespace tavik::types
