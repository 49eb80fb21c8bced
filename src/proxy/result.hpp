#pragma once
// The outcome of one media item of a proxy batch, as the page receives it.

#include <optional>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::commands::proxy {

// Exactly one of proxy_path and error is set.
struct ProxyResult {
    std::string media_id;
    bool success = false;
    std::optional<std::string> proxy_path;
    std::optional<std::string> error;
    friend bool operator==(const ProxyResult&, const ProxyResult&) = default;

    static ProxyResult ok(std::string media_id, std::string path) {
        return {std::move(media_id), true, std::move(path), std::nullopt};
    }
    static ProxyResult failed(std::string media_id, std::string error) {
        return {std::move(media_id), false, std::nullopt, std::move(error)};
    }
};

}  // namespace tavik::commands::proxy

template <>
struct tavik::json::Codec<tavik::commands::proxy::ProxyResult>
    : tavik::json::Record<tavik::commands::proxy::ProxyResult, "ProxyResult"> {
    using R = tavik::commands::proxy::ProxyResult;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&R::media_id),
        field<"success">(&R::success),
        field<"proxy_path">(&R::proxy_path),
        field<"error">(&R::error),
    };
};

// Compiled once, in result.cpp.
TAVIK_JSON_EXTERN(tavik::commands::proxy::ProxyResult);
