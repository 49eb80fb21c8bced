#include "commands/project_production.hpp"

#include <utility>

#include "commands/project_production_effect.hpp"
#include "commands/project_production_offline.hpp"
#include "commands/project_workspaces_team_authority.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "production_tracking/project_production_validation.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/project_production.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project_production {

namespace {

using project_production_offline::DeviceBoard;
using project_production_offline::Refusal;

std::optional<std::string> production_cached_user_id() {
    auto user = server::identity_cache::load();
    if (!user) return std::nullopt;
    return std::string(utils::trim_unicode_space(user->user_id));
}

}  // namespace

Checked<std::string> current_identity_id() {
    auto user = production_cached_user_id();
    if (!user || user->empty()) {
        return std::unexpected(std::string("Production Tracking requires a cached signed-in identity"));
    }
    return std::move(*user);
}

Checked<> require_same_identity(std::string_view identity) {
    auto user = production_cached_user_id();
    if (!user || *user != identity) {
        return std::unexpected(std::string("signed-in account changed while Production Tracking was running"));
    }
    return {};
}

Checked<Repository> project_repository(platform::AppHandle& app) {
    return project_workspaces_repository::project_repository(app);
}

Checked<> require_team_owned_project(const Repository& repository, const ProjectId& project_id) {
    auto owner = project_workspaces_repository::team_owner_id(repository, project_id);
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!*owner) return std::unexpected(std::string("Production Tracking requires a locally team-owned Project"));
    return {};
}

runtime::Task<Checked<ProductionGuarded>> production_guards(platform::AppHandle& app, Session session,
                                                            std::string expected_project_id) {
    auto identity = current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    auto project_id = co_await require_active_project(std::move(session), std::move(expected_project_id));
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = project_repository(app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    if (auto owned = require_team_owned_project(*repository, *project_id); !owned) {
        co_return std::unexpected(std::move(owned.error()));
    }
    co_return ProductionGuarded{std::move(*identity), *project_id, std::move(*repository)};
}

runtime::Task<Checked<>> production_same_context(Session session, const std::string& identity,
                                                 ProjectId project_id) {
    if (auto same = require_same_identity(identity); !same) co_return same;
    co_return co_await require_same_active_project(std::move(session), project_id);
}

runtime::Task<Checked<ProductionDocumentSnapshot>> get_project_production_for(platform::AppHandle& app,
                                                                              Session session,
                                                                              const server::TavikServerClient& client,
                                                                              std::string expected_project_id) {
    auto guarded = co_await production_guards(app, session, expected_project_id);
    if (!guarded) co_return std::unexpected(std::move(guarded.error()));
    std::optional<DeviceBoard> device = co_await DeviceBoard::of(guarded->repository, guarded->project_id, client);
    std::string project_text = expected_project_id;
    auto answer = co_await server::project_production::get_board(client, std::move(project_text));
    if (!answer) {
        const Refusal refused = project_production_offline::refusal(answer.error());
        if (refused.is(Refusal::Kind::Wait) && device) {
            if (auto shown = device->last_shown()) co_return std::move(*shown);
        }
        co_return std::unexpected(answer.error().to_string());
    }
    auto same = co_await production_same_context(session, guarded->identity, guarded->project_id);
    if (!same) co_return std::unexpected(std::move(same.error()));
    auto snapshot = production_tracking::parse_snapshot(std::move(*answer), expected_project_id);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    if (device) co_return device->remember(*snapshot);
    co_return std::move(*snapshot);
}

runtime::Task<Checked<bool>> project_production_shot_waiting(platform::AppHandle& app, Session session,
                                                             const server::TavikServerClient& client,
                                                             std::string expected_project_id, std::string shot_id) {
    auto project_id = co_await require_active_project(std::move(session), std::move(expected_project_id));
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = project_repository(app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    std::optional<DeviceBoard> device = co_await DeviceBoard::of(std::move(*repository), *project_id, client);
    co_return device ? device->creates(shot_id) : false;
}

nlohmann::json commit_body(std::string_view commit_id, std::uint64_t expected_revision, nlohmann::json operation) {
    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = std::string(commit_id);
    body["expected_revision"] = expected_revision;
    body["operations"] = nlohmann::json::array({std::move(operation)});
    return body;
}

runtime::Task<Checked<ProductionCommitResult>> commit_production(platform::AppHandle& app, Session session,
                                                                 const server::TavikServerClient& client,
                                                                 std::string expected_project_id, nlohmann::json body,
                                                                 bool review) {
    auto guarded = co_await production_guards(app, session, expected_project_id);
    if (!guarded) co_return std::unexpected(std::move(guarded.error()));
    std::optional<DeviceBoard> device = co_await DeviceBoard::of(guarded->repository, guarded->project_id, client);
    state::app::AppState* window = session ? &session->state() : nullptr;
    // Behind edits that already wait, a new one waits too: sent first it
    // could reach the server before them.
    if (device && device->is_waiting()) co_return device->keep(&app, window, review, body);

    std::string project_text = expected_project_id;
    nlohmann::json sent = body;
    auto answer = co_await server::project_production::commit(client, std::move(project_text), std::move(sent),
                                                               review);
    if (!answer) {
        const Refusal refused = project_production_offline::refusal(answer.error());
        if (refused.is(Refusal::Kind::Wait) && device) co_return device->keep(&app, window, review, body);
        co_return std::unexpected(answer.error().to_string());
    }
    auto same = co_await production_same_context(session, guarded->identity, guarded->project_id);
    if (!same) co_return std::unexpected(std::move(same.error()));
    auto result = json::from_value<ProductionCommitResult>(*answer);
    if (!result) co_return std::unexpected("invalid Production commit response: " + result.error().to_string());
    if (auto valid = result->validate(expected_project_id); !valid) co_return std::unexpected(valid.error());
    if (device) static_cast<void>(device->remember(result->snapshot));
    co_return std::move(*result);
}

runtime::Task<Checked<ProductionCommitResult>> commit_project_production_for(
    platform::AppHandle& app, Session session, const server::TavikServerClient& client,
    std::string expected_project_id, nlohmann::json body, std::vector<ShotEffect> effects) {
    auto result = co_await commit_production(app, std::move(session), client, std::move(expected_project_id),
                                             std::move(body), false);
    if (!result) co_return result;
    if (auto checked = project_production_effect::require_shot_effects(*result, effects); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    co_return result;
}

}  // namespace tavik::commands::project_production
