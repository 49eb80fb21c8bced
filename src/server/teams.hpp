#pragma once
// The collaboration API's generic call (TavikServerClient::team_api and
// team_api_with_account, declared with the client) and the shared canvas
// envelope check.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/http_client.hpp"
#include "server/server_error.hpp"

namespace tavik::server {
struct AccountBearer;
}

namespace tavik::server::teams {

// A request of `method` to the captured account's server (its base URL
// already lost its trailing "/") + `path`, with the account's token.
Request account_request(const AccountBearer& account, std::string method, std::string_view path);

// The shared canvas as stored: a version 3 or 4 object with a string
// "activeTabId" and an array "tabs". Anything else (none included) is
// logged and answered as the empty canvas {"activeTabId":"","tabs":[],"version":3}.
nlohmann::json supported_envelope_or_empty(const std::optional<nlohmann::json>& value);

// A 2xx answer of the collaboration API: trimmed text, empty as null,
// anything else parsed (a parse failure is the serialization kind).
std::expected<nlohmann::json, ServerError> read_json_answer(const HttpResponse& response);

// The limit of one team call: 150 s for a path ending exactly in
// "/imports/free-form/proposal" (the server runs a model on it), else 60 s.
std::chrono::milliseconds call_timeout(std::string_view path);

// The body text of a JSON tree, its keys in ascending byte order; a tree
// that cannot be written (a string that is not UTF-8) is the serialization
// kind and nothing should be sent.
std::expected<std::string, ServerError> body_text(const nlohmann::json& body);

}  // namespace tavik::server::teams
