#include "server/project_lookups.hpp"

#include <optional>

#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/teams.hpp"

namespace tavik::server::project_lookups {

namespace {

Json user_get(const TavikServerClient& client, std::string project_id, std::string_view suffix) {
    auto route = project_documents::collab_project_route(project_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string method = "GET";
    std::string path = *route + std::string(suffix);
    std::optional<nlohmann::json> none;
    co_return co_await client.team_api(std::move(method), std::move(path), std::move(none));
}

}  // namespace

nlohmann::json with_checked_envelope(nlohmann::json answer) {
    std::optional<nlohmann::json> envelope;
    if (answer.is_object()) {
        if (auto it = answer.find("envelope"); it != answer.end()) envelope = *it;
    }
    nlohmann::json checked = teams::supported_envelope_or_empty(envelope);
    if (!answer.is_object()) return nlohmann::json{{"envelope", std::move(checked)}};
    answer["envelope"] = std::move(checked);
    return answer;
}

Json project_access(const TavikServerClient& client, std::string project_id) {
    co_return co_await user_get(client, std::move(project_id), "/teams");
}

Json fetch_shared_canvas(const TavikServerClient& client, std::string project_id) {
    auto answer = co_await user_get(client, std::move(project_id), "/canvas");
    if (!answer) co_return answer;
    co_return with_checked_envelope(std::move(*answer));
}

Json list_project_members(const TavikServerClient& client, std::string project_id) {
    co_return co_await user_get(client, std::move(project_id), "/members");
}

Json fetch_owned_project_bootstrap_with_account(const TavikServerClient& client, const AccountBearer& account,
                                                std::string project_id) {
    auto route = project_documents::collab_project_route(project_id);
    if (!route) co_return std::unexpected(std::move(route.error()));
    std::string method = "GET";
    std::string path = *route + "/bootstrap";
    std::optional<nlohmann::json> none;
    co_return co_await client.team_api_with_account(account, std::move(method), std::move(path), std::move(none));
}

}  // namespace tavik::server::project_lookups
