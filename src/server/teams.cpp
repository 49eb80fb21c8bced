#include "server/teams.hpp"

#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/client.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavik::server {

namespace {

constexpr std::string_view kTeamsLogTarget = "tavik_app_lib::server::teams";

bool known_method(std::string_view method) {
    return method == "GET" || method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

std::expected<void, ServerError> check_call(std::string_view method, std::string_view path) {
    if (!known_method(method)) return std::unexpected(ServerError::refused("unsupported method " + std::string(method)));
    if (!path.starts_with("/v0/")) return std::unexpected(ServerError::invalid_url("path must begin with /v0/"));
    return {};
}

// Sync documents and Workspaces carry whole project states: far above the
// REST default, still bounded.
constexpr std::size_t kTeamAnswerLimit = std::size_t{64} << 20;

std::expected<nlohmann::json, ServerError> read_answer(const HttpResponse& response) {
    if (response.status == 401) return std::unexpected(ServerError::not_authenticated());
    if (response.status < 200 || response.status > 299) return std::unexpected(bad_status(response));
    return teams::read_json_answer(response);
}

}  // namespace

namespace teams {

nlohmann::json supported_envelope_or_empty(const std::optional<nlohmann::json>& value) {
    if (value && value->is_object()) {
        const auto version = value->find("version");
        const auto active = value->find("activeTabId");
        const auto tabs = value->find("tabs");
        const bool whole_version = version != value->end() && version->is_number_integer() &&
                                   (*version == 3 || *version == 4);
        if (whole_version && active != value->end() && active->is_string() && tabs != value->end() &&
            tabs->is_array()) {
            return *value;
        }
    }
    std::string version = "none";
    if (value && value->is_object()) {
        const auto found = value->find("version");
        if (found != value->end() && (found->is_number_unsigned() || (found->is_number_integer() && *found >= 0))) {
            version = found->dump();
        }
    }
    log::warn(kTeamsLogTarget, "collab: shared canvas is not a supported envelope, opening an empty canvas",
              {{"version", std::move(version)}, {"supported", "[3, 4]"}});
    return nlohmann::json{{"version", 3}, {"activeTabId", ""}, {"tabs", nlohmann::json::array()}};
}

std::chrono::milliseconds call_timeout(std::string_view path) {
    // A free-form import proposal is a model run on the server and may take
    // minutes; every other call gives up after one.
    return path.ends_with("/imports/free-form/proposal") ? std::chrono::seconds(150) : std::chrono::seconds(60);
}

std::expected<nlohmann::json, ServerError> read_json_answer(const HttpResponse& response) {
    const std::string_view text = utils::trim_ascii_space(response.body);
    if (text.empty()) return nlohmann::json();
    auto value = json::parse_value(text);
    if (!value) return std::unexpected(ServerError::from_json(value.error()));
    return std::move(*value);
}

Request account_request(const AccountBearer& account, std::string method, std::string_view path) {
    Request request;
    request.method = std::move(method);
    request.url = account.base_url + std::string(path);
    request.bearer = account.access_token;
    return request;
}

std::expected<std::string, ServerError> body_text(const nlohmann::json& body) {
    auto text = json::to_text(body);
    if (!text) return std::unexpected(ServerError::from_json(text.error()));
    return std::move(*text);
}

}  // namespace teams

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::team_api(
    std::string method, std::string path, std::optional<nlohmann::json> body) const {
    if (auto checked = check_call(method, path); !checked) co_return std::unexpected(std::move(checked.error()));
    std::optional<std::string> text;
    if (body) {
        auto written = teams::body_text(*body);
        if (!written) co_return std::unexpected(std::move(written.error()));
        text = std::move(*written);
    }
    const std::optional<std::string> before = access_token_snapshot();
    for (int attempt = 0;; ++attempt) {
        std::string m = method;
        std::string p = path;
        auto request = co_await user_request(std::move(m), std::move(p));
        std::expected<nlohmann::json, ServerError> outcome;
        if (!request) {
            // No usable bearer is NotAuthenticated too: nothing was sent, and
            // the recovery below may still sign the call in.
            outcome = std::unexpected(std::move(request.error()));
        } else {
            request->timeout = teams::call_timeout(path);
            request->max_body_bytes = kTeamAnswerLimit;
            request->json_body = text;
            Request ready = std::move(*request);
            auto answer = co_await send(std::move(ready));
            if (!answer) {
                outcome = std::unexpected(std::move(answer.error()));
            } else {
                outcome = read_answer(*answer);
            }
        }
        if (outcome || outcome.error().kind != ServerError::Kind::NotAuthenticated || attempt == 1) co_return outcome;
        std::string locale = "en";
        std::optional<std::string> failed = before;
        auto recovered = co_await recover_auth_for_retry(std::move(locale), std::move(failed));
        if (!recovered) co_return std::unexpected(std::move(recovered.error()));
    }
}

runtime::Task<std::expected<nlohmann::json, ServerError>> TavikServerClient::team_api_with_account(
    const AccountBearer& bearer, std::string method, std::string path, std::optional<nlohmann::json> body) const {
    if (auto checked = check_call(method, path); !checked) co_return std::unexpected(std::move(checked.error()));
    if (bearer.access_token.empty()) co_return std::unexpected(ServerError::not_authenticated());
    Request request = teams::account_request(bearer, std::move(method), path);
    if (body) {
        auto written = teams::body_text(*body);
        if (!written) co_return std::unexpected(std::move(written.error()));
        request.json_body = std::move(*written);
    }
    request.timeout = std::chrono::seconds(60);
    request.max_body_bytes = kTeamAnswerLimit;
    auto answer = co_await send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return read_answer(*answer);
}

}  // namespace tavik::server
