#include "server/reachability.hpp"
#include "utils/json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "server/client.hpp"

namespace tavik::server {

namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

std::string_view to_string(AuthStatus status) { return status == AuthStatus::Ok ? "ok" : "unauthorized"; }

runtime::Task<std::expected<AuthStatus, ServerError>> check_auth(const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/v0/projects?limit=1";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    std::string bearer = co_await client.effective_bearer();
    // Nothing to present: the server would refuse it anyway, so nothing is sent.
    if (blank(bearer)) co_return AuthStatus::Unauthorized;
    request.bearer = std::move(bearer);
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 200) co_return AuthStatus::Ok;
    if (answer->status == 401 || answer->status == 403) co_return AuthStatus::Unauthorized;
    co_return std::unexpected(bad_status(*answer));
}

std::optional<HealthStatus> read_health(std::string_view body) {
    auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    HealthStatus health;
    if (document.is_object()) {
        const auto status = document.find("status");
        health.ok = status != document.end() && status->is_string() && status->get_ref<const std::string&>() == "ok";
        const auto checks = document.find("checks");
        if (checks != document.end()) health.checks = *checks;
    }
    return health;
}

runtime::Task<std::expected<HealthStatus, ServerError>> check_health(const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/health";
    Request request = co_await client.request_to(std::move(method), std::move(path));
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status < 200 || answer->status > 299) co_return std::unexpected(bad_status(*answer));
    auto health = read_health(answer->body);
    if (!health) co_return std::unexpected(ServerError::decoding());
    co_return std::move(*health);
}

}  // namespace tavik::server

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::HealthStatus);
