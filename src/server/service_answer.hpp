#pragma once
// How the small account services read the server's answer: exactly 200 is
// success and its whole body is the record (a body that does not decode is
// a Network error, as the HTTP client reports it), 401 is NotAuthenticated
// so that the request frame re-authenticates once, and every other status
// is BadStatus with the response text. Where 404 means "nothing there" the
// caller says what that answer is.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "server/http_client.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {

template <class T>
std::expected<T, ServerError> decode_body(const HttpResponse& response) {
    auto record = json::from_text<T>(response.body);
    if (!record) return std::unexpected(ServerError::decoding());
    return std::move(*record);
}

template <class T>
std::expected<T, ServerError> read_service_answer(const HttpResponse& response,
                                                  std::optional<T> when_not_found = std::nullopt) {
    if (response.status == 200) return decode_body<T>(response);
    if (response.status == 404 && when_not_found) return std::move(*when_not_found);
    if (response.status == 401) return std::unexpected(ServerError::not_authenticated());
    return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(response.status), response.body));
}

}  // namespace tavik::server

#include <utility>

#include "runtime/runtime.hpp"
#include "server/client.hpp"

namespace tavik::server {

// One attempt of an account service: `method` on the base URL + `path`
// with the user bearer (whose failure comes back unsent), `headers` and the
// JSON `body`, read as above.
template <class T>
runtime::Task<std::expected<T, ServerError>> service_exchange_once(const TavikServerClient& client, std::string method,
                                                                   std::string path, std::optional<std::string> body,
                                                                   Headers headers,
                                                                   std::optional<T> when_not_found = std::nullopt) {
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    request->json_body = std::move(body);
    for (auto& header : headers) request->headers.push_back(std::move(header));
    Request ready = std::move(*request);
    auto response = co_await client.send(std::move(ready));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return read_service_answer<T>(*response, std::move(when_not_found));
}

// The same inside the request frame: one re-authentication and one more
// attempt after NotAuthenticated, each attempt with its own copy of the
// request.
template <class T>
runtime::Task<std::expected<T, ServerError>> service_exchange(const TavikServerClient& client, std::string method,
                                                              std::string path, std::optional<std::string> body = {},
                                                              Headers headers = {},
                                                              std::optional<T> when_not_found = std::nullopt) {
    auto once = [&client, method = std::move(method), path = std::move(path), body = std::move(body),
                 headers = std::move(headers), when_not_found = std::move(when_not_found)]() {
        return service_exchange_once<T>(client, method, path, body, headers, when_not_found);
    };
    co_return co_await client.with_auth_retry(std::move(once));
}

// "X-Tavik-Client-Version", sent by the writing services.
inline Headers client_version_header() { return {{"X-Tavik-Client-Version", std::string(kAppVersion)}}; }

}  // namespace tavik::server
