#pragma once
// JSON codecs of the generation client's records.

#include <cstdint>
#include <expected>

#include "server/http_client.hpp"
#include "server/tasks.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

template <>
struct tavik::json::Codec<tavik::server::UploadResponse>
    : tavik::json::Record<tavik::server::UploadResponse, "UploadResponse"> {
    using U = tavik::server::UploadResponse;
    static constexpr auto fields = std::tuple{field<"url">(&U::url), field<"s3_key">(&U::s3_key).with_default()};
};

template <>
struct tavik::json::Codec<tavik::server::FileDownloadResponse>
    : tavik::json::Record<tavik::server::FileDownloadResponse, "FileDownloadResponse"> {
    using F = tavik::server::FileDownloadResponse;
    static constexpr auto fields = std::tuple{field<"download_url">(&F::download_url)};
};

namespace tavik::server {

// The reply reading of single generation-client calls: 401 NotAuthenticated
// (the body is not looked at), 2xx the body decoded as T (else the decoding
// Network error), any other status server_error_from_status.
template <class T>
std::expected<T, ServerError> parse_response(const HttpResponse& response) {
    if (response.status == 401) return std::unexpected(ServerError::not_authenticated());
    if (response.status >= 200 && response.status <= 299) {
        auto decoded = json::from_text<T>(response.body);
        if (!decoded) return std::unexpected(ServerError::decoding());
        return std::move(*decoded);
    }
    return std::unexpected(server_error_from_status(static_cast<std::uint16_t>(response.status), response.body));
}

}  // namespace tavik::server

// Compiled once, in tasks_codec.cpp.
TAVIK_JSON_EXTERN(tavik::server::UploadResponse);
TAVIK_JSON_EXTERN(tavik::server::FileDownloadResponse);
