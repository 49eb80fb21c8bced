#include "commands/project_workspaces_team_create.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "commands/project_workspaces_team_authority.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "ipc/bind.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/client.hpp"
#include "server/project_workspaces.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project_workspaces_team_create {

namespace {

namespace authority = project_workspaces_team_authority;
namespace sync = commands::project::project_sync;
using nlohmann::json;

// The standard URL namespace of name-based UUIDs.
constexpr utils::Uuid kWorkspaceCreateNamespace{utils::Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                                   0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

std::string trimmed_text(std::string_view text) { return std::string(utils::trim_unicode_space(text)); }

json member_or_null(const json& body, std::string_view key) {
    const auto found = body.find(key);
    return found == body.end() ? json(nullptr) : *found;
}

// A creation the server could not take waits on the device, when it still
// may: the wait for the failure can be long (a stalled network), and the
// window may meanwhile show another project or the Project Sync account,
// sign-in or server may have changed. An error ends the creation (a changed
// window reported like the other failures); none hands the failure on.
runtime::Task<std::optional<Checked<json>>> kept_offline_creation(
    const server::ServerError& failure, platform::AppHandle& app, const std::shared_ptr<state::ProjectSession>& session,
    const server::TavikServerClient& client, const authority::Repository& repository,
    const types::project_model::ProjectId& project_id, const std::string& owner_team_id,
    const std::optional<authority::TeamWorkspaceCacheScope>& scope, const json& body, std::uint64_t flight) {
    if (!failure.is(server::ServerError::Kind::Network) || !scope) co_return std::nullopt;
    state::app::AppState& app_state = session->state();
    auto same = co_await project_workspaces_repository::require_same_active_project(session, project_id);
    if (!same) {
        auto failed = co_await authority::fail_team_workspace_authority(std::move(same.error()), app, app_state,
                                                                       project_id, flight);
        co_return Checked<json>(std::unexpected(std::move(failed.error())));
    }
    auto now = co_await authority::team_workspace_cache_scope(repository, project_id, owner_team_id, client);
    if (!now || !*now || **now != *scope) co_return std::nullopt;
    auto made = project_workspaces_team_offline::make(app, &app_state, project_id, *scope, body);
    if (!made) co_return Checked<json>(std::unexpected(std::move(made.error())));
    if (!*made) co_return std::nullopt;
    co_return Checked<json>(std::move(**made));
}

}  // namespace

Checked<json> server_value(const PublishWorkspaceScope& scope) {
    if (std::holds_alternative<TeamWideScope>(scope)) return json{{"kind", "team"}};
    const auto& members = std::get<MembersScope>(scope).member_user_ids;
    if (auto valid = project_workspaces_document::validate_unique_ids(members, "scope member user IDs", false);
        !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    return json{{"kind", "members"}, {"member_user_ids", members}};
}

Checked<> validate_create_request(const CreateTeamWorkspaceRequestLocal& request) {
    if (auto valid =
            project_workspaces_document::validate_unique_ids(request.participant_user_ids, "participant user IDs", true);
        !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    if (const auto* members = std::get_if<MembersScope>(&request.scope)) {
        const auto& participants = request.participant_user_ids;
        for (const auto& member : members->member_user_ids) {
            if (std::find(participants.begin(), participants.end(), member) == participants.end()) {
                return std::unexpected("Workspace scope members must also be participants");
            }
        }
    }
    if (utils::trim_unicode_space(request.title).empty()) return std::unexpected("Workspace title must be non-blank");
    if (utils::trim_unicode_space(request.create_id).empty()) {
        return std::unexpected("Workspace create ID must be non-blank");
    }
    return {};
}

Checked<json> creation_body(const CreateTeamWorkspaceRequestLocal& request) {
    auto scope = server_value(request.scope);
    if (!scope) return std::unexpected(std::move(scope.error()));
    return json{{"create_id", request.create_id},
                {"title", trimmed_text(request.title)},
                {"scope", std::move(*scope)},
                {"participant_user_ids", request.participant_user_ids}};
}

Checked<json> made_workspace(std::string_view project_id, std::string_view owner_team_id, const json& body,
                             tavik::json::UtcDateTime created_at) {
    const auto create_id = body.is_object() ? body.find("create_id") : body.end();
    if (!body.is_object() || create_id == body.end() || !create_id->is_string()) {
        return std::unexpected("Workspace create ID is missing");
    }
    const std::string& create = create_id->get_ref<const std::string&>();
    const std::string workspace_id =
        utils::Uuid::v5(kWorkspaceCreateNamespace, "tavik:workspace-create:workspace:" + create).to_string();
    const std::string page_id =
        utils::Uuid::v5(kWorkspaceCreateNamespace, "tavik:workspace-create:page:" + create).to_simple_string();
    // The project id as records write it, whatever case the caller used.
    const auto parsed_project = utils::Uuid::parse(project_id);
    const std::string project_text = parsed_project ? parsed_project->to_string() : std::string(project_id);
    const std::string document_id =
        utils::Uuid::v5(kWorkspaceCreateNamespace, "tavik:" + project_text + ":canvas-workspace:" + workspace_id)
            .to_string();
    std::string stamp;
    tavik::json::detail::append_rfc3339(stamp, created_at);

    json page = {{"pageId", page_id},
                 {"workspaceId", workspace_id},
                 {"title", "Page 1"},
                 {"orderKey", "a0"},
                 {"graph", {{"nodes", json::array()}, {"edges", json::array()}}},
                 {"view", {{"x", 0}, {"y", 0}, {"zoom", 1}}}};
    json document = {{"version", 4},
                     {"workspaceId", workspace_id},
                     {"activePageId", page_id},
                     {"pages", json::array({std::move(page)})}};
    return json{{"workspace_id", workspace_id},
                {"project_id", project_text},
                {"document_id", document_id},
                {"history_available_from_revision", 0},
                {"authority", "team-remote"},
                {"owner_team_id", owner_team_id},
                {"title", member_or_null(body, "title")},
                {"linked_shot_ids", json::array()},
                {"scope", member_or_null(body, "scope")},
                {"participant_user_ids", member_or_null(body, "participant_user_ids")},
                {"revision", 0},
                {"document", std::move(document)},
                {"page_id_mapping", {{page_id, page_id}}},
                {"remote_file_refs", json::array()},
                {"created_at", stamp},
                {"updated_at", stamp}};
}

runtime::Task<Checked<json>> project_workspace_create_team(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           std::shared_ptr<server::TavikServerClient> client,
                                                           CreateTeamWorkspaceRequestLocal request) {
    if (auto valid = validate_create_request(request); !valid) co_return std::unexpected(std::move(valid.error()));
    auto project_id = co_await project_workspaces_repository::require_active_project(session,
                                                                                     request.expected_project_id);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = project_workspaces_repository::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto owner = project_workspaces_repository::require_team_owned_project(*repository, *project_id);
    if (!owner) co_return std::unexpected(std::move(owner.error()));
    auto scope = co_await authority::team_workspace_cache_scope(*repository, *project_id, *owner, *client);
    if (!scope) co_return std::unexpected(std::move(scope.error()));
    auto body = creation_body(request);
    if (!body) co_return std::unexpected(std::move(body.error()));

    const std::uint64_t flight = sync::begin_team_authority_flight(*project_id);
    state::app::AppState& app_state = session->state();

    std::string locale = "en";
    auto captured = co_await client->capture_account_bearer(std::move(locale));
    if (!captured) {
        auto waiting = co_await kept_offline_creation(captured.error(), *app, session, *client, *repository, *project_id,
                                                      *owner, *scope, *body, flight);
        if (waiting) co_return std::move(*waiting);
        std::string message = captured.error().to_string();
        auto failed = co_await authority::fail_team_workspace_authority(std::move(message), *app, app_state,
                                                                       *project_id, flight);
        co_return std::unexpected(std::move(failed.error()));
    }
    const server::AccountBearer bearer = std::move(*captured);
    if (auto matches = authority::require_account_matches_team_sync_scope(*scope, bearer); !matches) {
        auto failed = co_await authority::fail_team_workspace_authority(std::move(matches.error()), *app, app_state,
                                                                       *project_id, flight);
        co_return std::unexpected(std::move(failed.error()));
    }
    const std::string project_text = project_id->to_string();
    auto answer = co_await server::project_workspaces::create_project_workspace_with_account(*client, bearer,
                                                                                            project_text, *body);
    if (!answer) {
        auto waiting = co_await kept_offline_creation(answer.error(), *app, session, *client, *repository, *project_id,
                                                      *owner, *scope, *body, flight);
        if (waiting) co_return std::move(*waiting);
        std::string message = answer.error().to_string();
        auto failed = co_await authority::fail_team_workspace_authority(std::move(message), *app, app_state,
                                                                       *project_id, flight);
        co_return std::unexpected(std::move(failed.error()));
    }

    auto context = co_await authority::require_team_workspace_response_context(*client, bearer, session, *project_id);
    if (!context) {
        auto failed = co_await authority::fail_team_workspace_authority(std::move(context.error()), *app, app_state,
                                                                       *project_id, flight);
        co_return std::unexpected(std::move(failed.error()));
    }
    if (auto current = authority::require_current_team_workspace_flight(*project_id, flight); !current) {
        co_return std::unexpected(std::move(current.error()));
    }
    // The project as records write it: an upper-case expected id names the
    // same project and must not make the server's record look foreign.
    if (auto valid = project_workspaces_projection::validate_remote_workspace(*answer, project_text, *owner,
                                                                             std::nullopt);
        !valid) {
        auto failed = co_await authority::fail_team_workspace_authority(std::move(valid.error()), *app, app_state,
                                                                       *project_id, flight);
        co_return std::unexpected(std::move(failed.error()));
    }

    const std::string server_origin = bearer.base_url.substr(0, bearer.base_url.find_last_not_of('/') + 1);
    const json& record = *answer;
    auto installed = sync::with_current_team_authority_flight(*project_id, flight, [&] {
        return authority::cache_team_workspace(*repository, *project_id, bearer.user_id, *owner, server_origin,
                                               record);
    });
    if (!installed) co_return std::unexpected(std::string(authority::kSupersededBeforeCacheMessage));
    if (!*installed) {
        auto failed = co_await authority::fail_team_workspace_authority(std::move(installed->error()), *app, app_state,
                                                                       *project_id, flight);
        co_return std::unexpected(std::move(failed.error()));
    }
    sync::restore_team_authority_if_current(*project_id, bearer.user_id, server_origin, flight);
    co_return std::move(*answer);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    return ipc::bind_command(dispatcher, "project_workspace_create_team", &project_workspace_create_team,
                             arg::app("app"), arg::session("state"),
                             arg::state<server::TavikServerClient>("client"),
                             arg::json<CreateTeamWorkspaceRequestLocal>("request"));
}

}  // namespace tavik::commands::project_workspaces_team_create

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces_team_create::TeamWideScope);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces_team_create::MembersScope);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces_team_create::PublishWorkspaceScope);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces_team_create::CreateTeamWorkspaceRequestLocal);
