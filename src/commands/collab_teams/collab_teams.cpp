#include "commands/collab_teams/collab_teams.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/server/shown.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/farm.hpp"
#include "server/team_routes.hpp"

namespace tavik::commands::collab_teams {

namespace {

namespace routes = tavik::server::team_routes;
using ClientRef = std::shared_ptr<server::TavikServerClient>;
using JsonAnswer = runtime::Task<std::expected<nlohmann::json, std::string>>;

// One team call; the body's members and the path's ids are the page's
// values as they came (the server alone judges them).
JsonAnswer send(ClientRef client, std::string method, std::expected<std::string, server::ServerError> path,
                nlohmann::json body) {
    std::optional<nlohmann::json> sent = std::move(body);
    auto answer = co_await routes::call(*client, std::move(method), std::move(path), std::move(sent));
    co_return shown(std::move(answer));
}

// ---- Teams, invitations and members ----

JsonAnswer teams_create(ClientRef client, std::string name) {
    return send(std::move(client), "POST", "/v0/teams", {{"name", std::move(name)}});
}

JsonAnswer teams_join(ClientRef client, std::string code) {
    return send(std::move(client), "POST", "/v0/teams/join", {{"code", std::move(code)}});
}

JsonAnswer team_rename(ClientRef client, std::string team_id, std::string name) {
    return send(std::move(client), "PATCH", routes::fill("/v0/teams/{}", {team_id}), {{"name", std::move(name)}});
}

JsonAnswer team_create_invite(ClientRef client, std::string team_id, std::string label, std::string email,
                              std::string role) {
    return send(std::move(client), "POST", routes::fill("/v0/teams/{}/invites", {team_id}),
                {{"label", std::move(label)}, {"email", std::move(email)}, {"role", std::move(role)}});
}

JsonAnswer team_set_member_role(ClientRef client, std::string team_id, std::string user_id, std::string role) {
    return send(std::move(client), "PATCH", routes::fill("/v0/teams/{}/members/{}", {team_id, user_id}),
                {{"role", std::move(role)}});
}

// ---- Farm, model routes and provider keys ----

runtime::Task<std::expected<server::farm::SetupPrompt, std::string>> farm_setup_prompt(ClientRef client) {
    auto prompt = co_await server::farm::setup_prompt(*client);
    co_return shown(std::move(prompt));
}

JsonAnswer farm_pipeline_parameters_set(ClientRef client, std::string team_id, std::string slug,
                                        nlohmann::json parameters) {
    return send(std::move(client), "PUT", routes::fill("/v0/teams/{}/farm/pipelines/{}/parameters", {team_id, slug}),
                {{"parameters", std::move(parameters)}});
}

JsonAnswer team_model_route_save(ClientRef client, std::string team_id, std::string model, nlohmann::json providers) {
    return send(std::move(client), "PUT", routes::fill("/v0/teams/{}/model-routes/{}", {team_id, model}),
                {{"providers", std::move(providers)}});
}

// `values` holds the provider's credentials as typed: passed on, never kept.
JsonAnswer team_provider_key_save(ClientRef client, std::string team_id, std::string provider,
                                  nlohmann::json values) {
    return send(std::move(client), "PUT", routes::fill("/v0/teams/{}/provider-keys/{}", {team_id, provider}),
                {{"values", std::move(values)}});
}

JsonAnswer farm_key_mint(ClientRef client, std::string team_id, std::string label) {
    return send(std::move(client), "POST", routes::fill("/v0/teams/{}/farm/keys", {team_id}),
                {{"label", std::move(label)}});
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    const auto text = [](std::string_view key) { return json<std::string>(key); };
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "teams_create", &teams_create, client, text("name")));
    each(ipc::bind_command(dispatcher, "teams_join", &teams_join, client, text("code")));
    each(ipc::bind_command(dispatcher, "team_rename", &team_rename, client, text("teamId"), text("name")));
    each(ipc::bind_command(dispatcher, "team_create_invite", &team_create_invite, client, text("teamId"),
                           text("label"), text("email"), text("role")));
    each(ipc::bind_command(dispatcher, "team_set_member_role", &team_set_member_role, client, text("teamId"),
                           text("userId"), text("role")));
    each(ipc::bind_command(dispatcher, "farm_setup_prompt", &farm_setup_prompt, client));
    each(ipc::bind_command(dispatcher, "farm_pipeline_parameters_set", &farm_pipeline_parameters_set, client,
                           text("teamId"), text("slug"), json<nlohmann::json>("parameters")));
    each(ipc::bind_command(dispatcher, "team_model_route_save", &team_model_route_save, client, text("teamId"),
                           text("model"), json<nlohmann::json>("providers")));
    each(ipc::bind_command(dispatcher, "team_provider_key_save", &team_provider_key_save, client, text("teamId"),
                           text("provider"), json<nlohmann::json>("values")));
    each(ipc::bind_command(dispatcher, "farm_key_mint", &farm_key_mint, client, text("teamId"), text("label")));
    return each.result();
}

}  // namespace tavik::commands::collab_teams
