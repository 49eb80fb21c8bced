#pragma once
// A server operation's result as the page receives it: the value, or the
// error's display text.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "server/server_error.hpp"

namespace tavik::commands {

template <class T>
std::expected<T, std::string> shown(std::expected<T, tavik::server::ServerError> result) {
    if (!result) return std::unexpected(result.error().to_string());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace tavik::commands
