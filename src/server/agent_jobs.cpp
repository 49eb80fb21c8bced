#include "server/agent_jobs.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "server/client.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/text.hpp"

namespace tavik::server::agent_jobs {

namespace {

bool valid_job_api_id(std::string_view id) {
    return !id.empty() && id.size() <= 256 &&
           std::ranges::all_of(id, [](char c) { return utils::is_ascii_alnum(c) || c == '-' || c == '_'; });
}

}  // namespace

std::expected<std::string, ServerError> page_path(std::string_view session_id, PageKind kind,
                                                  const std::optional<std::string>& position) {
    if (!valid_job_api_id(session_id)) return std::unexpected(ServerError::invalid_url("Invalid job/session identifier"));
    const bool jobs = kind == PageKind::Jobs;
    std::string path = "/v0/agent/sessions/" + std::string(session_id) + (jobs ? "/jobs?limit=50" : "/events?limit=100");
    if (position) path += (jobs ? "&cursor=" : "&after=") + utils::form_urlencode_component(*position);
    return path;
}

std::expected<std::string, ServerError> cancel_path(std::string_view session_id, std::string_view job_id,
                                                    bool forfeit_started) {
    if (!valid_job_api_id(session_id) || !valid_job_api_id(job_id)) {
        return std::unexpected(ServerError::invalid_url("Invalid job/session identifier"));
    }
    std::string path = "/v0/agent/sessions/" + std::string(session_id) + "/jobs/" + std::string(job_id) + "/cancel";
    if (forfeit_started) path += "?forfeit_started=true";
    return path;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> agent_job_request(const TavikServerClient& client,
                                                                            std::string path, std::string method) {
    std::string locale = "en";
    auto account = co_await client.capture_account_bearer(std::move(locale));
    if (!account) co_return std::unexpected(std::move(account.error()));
    std::optional<nlohmann::json> none;
    auto answer = co_await client.team_api_with_account(*account, std::move(method), std::move(path), std::move(none));
    if (!answer) co_return answer;
    const bool current = co_await client.account_bearer_is_current(*account);
    if (!current) co_return std::unexpected(ServerError::auth_session_changed());
    co_return answer;
}

runtime::Task<std::expected<nlohmann::json, ServerError>> agent_jobs_page(const TavikServerClient& client,
                                                                          std::string session_id, PageKind kind,
                                                                          std::optional<std::string> position) {
    auto path = page_path(session_id, kind, position);
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string ready = std::move(*path);
    std::string method = "GET";
    auto answer = co_await agent_job_request(client, std::move(ready), std::move(method));
    co_return answer;
}

}  // namespace tavik::server::agent_jobs
