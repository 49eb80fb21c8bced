#include "commands/project_members.hpp"

#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include "commands/project_members_last.hpp"
#include "commands/project_workspaces_team_authority.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/path_segment.hpp"
#include "server/project_documents.hpp"
#include "server/project_published_files.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "state/project_sessions.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::project_members::ProjectMember);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_members::ProjectMemberWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_members::ProjectMembersEnvelope);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_members::ProjectMemberEnvelope);

namespace tavik::commands::project_members {

namespace {

namespace workspaces = project_workspaces_repository;
using types::project_model::ProjectId;
using SessionRef = std::shared_ptr<state::ProjectSession>;
using ClientRef = std::shared_ptr<server::TavikServerClient>;
using last_list = project_members_last::MembersAccount;

constexpr std::string_view kMembersProjectChanged = "active Project changed during the Project Members request";
constexpr std::string_view kMembersNoIdentity = "Project Members requires a cached signed-in identity";

bool is_access_level(std::string_view level) {
    return level == "none" || level == "view" || level == "edit" || level == "review" || level == "manage";
}

Checked<std::optional<std::uint64_t>> nullable_u64(const nlohmann::json& value, std::string_view metric) {
    if (value.is_null()) return std::optional<std::uint64_t>{};
    if (value.is_number_unsigned()) return std::optional<std::uint64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    }
    return std::unexpected("Project member metric " + std::string(metric) + " must be a non-negative integer or null");
}

Checked<std::optional<double>> nullable_percent(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<double>{};
    if (value.is_number()) {
        const double percent = value.get<double>();
        if (std::isfinite(percent) && percent >= 0.0 && percent <= 100.0) {
            return std::optional<double>(percent == 0.0 ? 0.0 : percent);
        }
    }
    return std::unexpected(std::string("Project member progress_percent must be between 0 and 100 or null"));
}

Checked<> validate_envelope_identity(std::string_view project_id, std::string_view team_id,
                                     std::string_view expected_project_id, std::string_view expected_team_id) {
    if (project_id != expected_project_id) {
        return std::unexpected(std::string("Project Members response belongs to another Project"));
    }
    if (team_id != expected_team_id) return std::unexpected(std::string("Project Members response belongs to another Team"));
    return {};
}

// What one call fixed before asking the server.
struct RequestAuthority {
    std::string project_id_text;  // as the caller wrote it
    std::string team_id;
    std::string identity_id;
    ProjectId project;
    // The configured server at capture: an answer that came from another
    // one must not be reported, nor kept, for this one.
    std::string server_base;
};

runtime::Task<Checked<>> members_same_active_project(SessionRef session, ProjectId project) {
    auto same = co_await workspaces::require_same_active_project(std::move(session), project);
    if (!same) co_return std::unexpected(std::string(kMembersProjectChanged));
    co_return Checked<>{};
}

Checked<std::string> members_identity_id() {
    const auto user = server::identity_cache::load();
    if (!user) return std::unexpected(std::string(kMembersNoIdentity));
    const std::string_view trimmed = utils::trim_unicode_space(user->user_id);
    if (trimmed.empty()) return std::unexpected(std::string(kMembersNoIdentity));
    if (auto safe = validate_member_user_id(trimmed, "signed-in user ID"); !safe) {
        return std::unexpected(std::move(safe.error()));
    }
    return std::string(trimmed);
}

runtime::Task<std::string> members_server_base(const server::TavikServerClient& client) {
    server::ServerConfig config = co_await client.config_snapshot();
    co_return std::move(config.base_url);
}

runtime::Task<Checked<RequestAuthority>> capture_members_authority(platform::AppHandle* app, SessionRef session,
                                                                   const ClientRef& client,
                                                                   std::string expected_project_id) {
    auto parsed = ProjectId::parse(expected_project_id);
    if (!parsed) co_return std::unexpected(std::string("expected Project ID is invalid"));
    const ProjectId project = *parsed;
    auto same = co_await members_same_active_project(session, project);
    if (!same) co_return std::unexpected(std::move(same.error()));
    auto repository = workspaces::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto team = workspaces::team_owner_id(*repository, project);
    if (!team) co_return std::unexpected(std::move(team.error()));
    if (!*team) co_return std::unexpected(std::string("Remote Workspaces require a locally team-owned Project"));
    auto identity = members_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    std::string server_base = co_await members_server_base(*client);
    co_return RequestAuthority{std::move(expected_project_id), std::move(**team), std::move(*identity), project,
                               std::move(server_base)};
}

runtime::Task<Checked<>> recheck_members_authority(const RequestAuthority& authority, SessionRef session,
                                                   const ClientRef& client) {
    auto same = co_await members_same_active_project(std::move(session), authority.project);
    if (!same) co_return std::unexpected(std::move(same.error()));
    auto identity = members_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    if (*identity != authority.identity_id) {
        co_return std::unexpected(std::string("signed-in identity changed during the Project Members request"));
    }
    std::string server_base = co_await members_server_base(*client);
    if (server_base != authority.server_base) {
        co_return std::unexpected(std::string("product server changed during the Project Members request"));
    }
    co_return Checked<>{};
}

// The project's Project Sync account (`synced_account`), where a team
// project that Project Sync was never bound for has none rather than the
// repository's refusal: its member list still comes from the server.
runtime::Task<Checked<std::optional<last_list>>> members_synced_account(workspaces::Repository repository,
                                                                        ProjectId project,
                                                                        const server::TavikServerClient& client) {
    namespace repo = state::local_project_repository;
    auto state = repo::SqliteProjectSync(repository).project_sync_state(project);
    if (!state && state.error().as<repo::repository_error::TeamRequiresSync>()) {
        co_return std::optional<last_list>{};
    }
    auto account = co_await project_workspaces_team_authority::synced_account(std::move(repository), project, client);
    if (!account) co_return std::unexpected(std::move(account.error()));
    if (!*account) co_return std::optional<last_list>{};
    co_return std::optional<last_list>(last_list{(*account)->account_id, (*account)->server_origin});
}

// The team call's answer kept as text too: member records are read from
// the text itself, where a repeated key is still seen. An answer that is
// not JSON is the server's failure, as with the tree-only team call.
struct MembersAnswer {
    std::string text;
    nlohmann::json value;
};

runtime::Task<std::expected<MembersAnswer, server::ServerError>> members_call_text(
    const server::TavikServerClient& client, std::string method, std::string target) {
    std::optional<std::string> no_body;
    auto text = co_await server::published_files::call_text(client, std::move(method), std::move(target),
                                                            std::move(no_body));
    if (!text) co_return std::unexpected(std::move(text.error()));
    MembersAnswer answer{std::move(*text), nlohmann::json()};
    if (!answer.text.empty()) {
        auto value = json::parse_value(answer.text);
        if (!value) co_return std::unexpected(server::ServerError::from_json(value.error()));
        answer.value = std::move(*value);
    }
    co_return answer;
}

std::expected<std::string, server::ServerError> member_route(std::string_view project_id, std::string_view user_id) {
    auto project = server::path_segment(project_id, "project id");
    if (!project) return std::unexpected(std::move(project.error()));
    auto user = server::path_segment(user_id, "user id");
    if (!user) return std::unexpected(std::move(user.error()));
    return "/v0/collab/projects/" + *project + "/members/" + *user;
}

runtime::Task<Checked<std::vector<ProjectMember>>> project_members_list(platform::AppHandle* app, SessionRef session,
                                                                        ClientRef client,
                                                                        std::string expected_project_id) {
    auto authority = co_await capture_members_authority(app, session, client, std::move(expected_project_id));
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    auto repository = workspaces::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto account = co_await members_synced_account(*repository, authority->project, *client);
    if (!account) co_return std::unexpected(std::move(account.error()));
    auto route = server::project_documents::collab_project_route(authority->project_id_text);
    if (!route) co_return std::unexpected(route.error().to_string());
    std::string method = "GET";
    std::string target = *route + "/members";
    auto fetched = co_await members_call_text(*client, std::move(method), std::move(target));
    nlohmann::json answer;
    std::optional<std::string> answer_text;
    bool from_server = true;
    if (fetched) {
        answer = std::move(fetched->value);
        answer_text = std::move(fetched->text);
    } else {
        std::optional<nlohmann::json> kept;
        if (fetched.error().is(server::ServerError::Kind::Network) && *account) {
            kept = project_members_last::last(authority->project, **account);
        }
        if (!kept) co_return std::unexpected(fetched.error().to_string());
        answer = std::move(*kept);
        from_server = false;
    }
    auto still = co_await recheck_members_authority(*authority, session, client);
    if (!still) co_return std::unexpected(std::move(still.error()));
    auto members = answer_text ? parse_list_text(*answer_text, authority->project_id_text, authority->team_id)
                               : parse_list_response(answer, authority->project_id_text, authority->team_id);
    if (!members) co_return std::unexpected(std::move(members.error()));
    if (from_server && *account) project_members_last::keep(authority->project, **account, answer);
    co_return std::move(*members);
}

runtime::Task<Checked<ProjectMember>> project_members_add(platform::AppHandle* app, SessionRef session,
                                                          ClientRef client, std::string expected_project_id,
                                                          std::string user_id) {
    if (auto safe = validate_member_user_id(user_id, "Project member user ID"); !safe) {
        co_return std::unexpected(std::move(safe.error()));
    }
    auto authority = co_await capture_members_authority(app, session, client, std::move(expected_project_id));
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    auto path = member_route(authority->project_id_text, user_id);
    if (!path) co_return std::unexpected(path.error().to_string());
    std::string method = "PUT";
    std::string target = std::move(*path);
    auto answer = co_await members_call_text(*client, std::move(method), std::move(target));
    if (!answer) co_return std::unexpected(answer.error().to_string());
    auto still = co_await recheck_members_authority(*authority, session, client);
    if (!still) co_return std::unexpected(std::move(still.error()));
    co_return parse_add_text(answer->text, authority->project_id_text, authority->team_id, user_id);
}

runtime::Task<Checked<>> project_members_remove(platform::AppHandle* app, SessionRef session, ClientRef client,
                                                std::string expected_project_id, std::string user_id) {
    if (auto safe = validate_member_user_id(user_id, "Project member user ID"); !safe) {
        co_return std::unexpected(std::move(safe.error()));
    }
    auto authority = co_await capture_members_authority(app, session, client, std::move(expected_project_id));
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    auto path = member_route(authority->project_id_text, user_id);
    if (!path) co_return std::unexpected(path.error().to_string());
    std::string method = "DELETE";
    std::string target = std::move(*path);
    auto answer = co_await client->team_api(std::move(method), std::move(target), std::nullopt);
    if (!answer) co_return std::unexpected(answer.error().to_string());
    auto still = co_await recheck_members_authority(*authority, session, client);
    if (!still) co_return std::unexpected(std::move(still.error()));
    if (!answer->is_null()) {
        co_return std::unexpected(std::string("Project Member removal returned an unexpected response body"));
    }
    co_return Checked<>{};
}

}  // namespace

Checked<> validate_member_user_id(std::string_view id, std::string_view label) {
    if (auto key = project_workspaces_document::validate_workspace_key(id); !key) return key;
    for (const unsigned char c : id) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!safe) return std::unexpected(std::string(label) + " contains unsafe path characters");
    }
    return {};
}

Checked<ProjectMember> ProjectMemberWire::validate() const {
    if (auto ok = validate_member_user_id(user_id, "Project member user ID"); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_member_user_id(added_by_user_id, "Project member added-by user ID"); !ok) {
        return std::unexpected(ok.error());
    }
    if (team_role.empty() || utils::trim_unicode_space(team_role) != team_role) {
        return std::unexpected(std::string("Project member Team role must be non-empty trimmed text"));
    }
    if (!is_access_level(project_access)) return std::unexpected(std::string("Project member access level is unsupported"));
    std::string why;
    if (!json::detail::parse_rfc3339(joined_at, why)) {
        return std::unexpected(std::string("Project member joinedAt must be an ISO-8601 instant"));
    }
    auto assigned = nullable_u64(assigned_shot_count, "assigned_shot_count");
    if (!assigned) return std::unexpected(std::move(assigned.error()));
    auto completed = nullable_u64(completed_shot_count, "completed_shot_count");
    if (!completed) return std::unexpected(std::move(completed.error()));
    auto percent = nullable_percent(progress_percent);
    if (!percent) return std::unexpected(std::move(percent.error()));
    const std::pair<std::string_view, const nlohmann::json*> unfilled[] = {
        {"schedule_risk", &schedule_risk},
        {"active_session", &active_session},
        {"recent_activity_at", &recent_activity_at},
        {"token_usage", &token_usage},
    };
    for (const auto& [key, value] : unfilled) {
        if (!value->is_null()) {
            return std::unexpected("Project member metric " + std::string(key) +
                                   " is unavailable in this app slice and must be null");
        }
    }
    ProjectMember member;
    member.user_id = user_id;
    member.name = name;
    member.email = email;
    member.avatar_url = avatar_url;
    member.team_role = team_role;
    member.project_access = project_access;
    member.joined_at = joined_at;
    member.added_by_user_id = added_by_user_id;
    member.assigned_shot_count = *assigned;
    member.completed_shot_count = *completed;
    member.progress_percent = *percent;
    return member;
}

namespace {

Checked<std::vector<ProjectMember>> checked_list_envelope(json::Result<ProjectMembersEnvelope> envelope,
                                                          std::string_view project_id, std::string_view team_id) {
    if (!envelope) return std::unexpected("invalid Project Members response: " + envelope.error().to_string());
    if (auto same = validate_envelope_identity(envelope->project_id, envelope->team_id, project_id, team_id); !same) {
        return std::unexpected(std::move(same.error()));
    }
    std::vector<ProjectMember> members;
    members.reserve(envelope->members.size());
    for (const auto& wire : envelope->members) {
        auto member = wire.validate();
        if (!member) return std::unexpected(std::move(member.error()));
        members.push_back(std::move(*member));
    }
    std::set<std::string_view> seen;
    for (const auto& member : members) {
        if (!seen.insert(member.user_id).second) {
            return std::unexpected(std::string("Project Members response contains a duplicate user ID"));
        }
    }
    return members;
}

Checked<ProjectMember> checked_add_envelope(json::Result<ProjectMemberEnvelope> envelope, std::string_view project_id,
                                            std::string_view team_id, std::string_view user_id) {
    if (!envelope) return std::unexpected("invalid Project Member response: " + envelope.error().to_string());
    if (auto same = validate_envelope_identity(envelope->project_id, envelope->team_id, project_id, team_id); !same) {
        return std::unexpected(std::move(same.error()));
    }
    auto member = envelope->member.validate();
    if (!member) return std::unexpected(std::move(member.error()));
    if (member->user_id != user_id) return std::unexpected(std::string("Project Member response identifies another user"));
    return member;
}

}  // namespace

Checked<std::vector<ProjectMember>> parse_list_response(const nlohmann::json& value, std::string_view project_id,
                                                        std::string_view team_id) {
    return checked_list_envelope(json::from_value<ProjectMembersEnvelope>(value), project_id, team_id);
}

Checked<std::vector<ProjectMember>> parse_list_text(std::string_view text, std::string_view project_id,
                                                    std::string_view team_id) {
    return checked_list_envelope(json::from_text<ProjectMembersEnvelope>(text), project_id, team_id);
}

Checked<ProjectMember> parse_add_response(const nlohmann::json& value, std::string_view project_id,
                                          std::string_view team_id, std::string_view user_id) {
    return checked_add_envelope(json::from_value<ProjectMemberEnvelope>(value), project_id, team_id, user_id);
}

Checked<ProjectMember> parse_add_text(std::string_view text, std::string_view project_id, std::string_view team_id,
                                      std::string_view user_id) {
    return checked_add_envelope(json::from_text<ProjectMemberEnvelope>(text), project_id, team_id, user_id);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto app = ipc::arg::app("appHandle");
    const auto session = ipc::arg::session("state");
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "project_members_list", &project_members_list, app, session, client,
                           json<std::string>("expectedProjectId")));
    each(ipc::bind_command(dispatcher, "project_members_add", &project_members_add, app, session, client,
                           json<std::string>("expectedProjectId"), json<std::string>("userId")));
    each(ipc::bind_command(dispatcher, "project_members_remove", &project_members_remove, app, session, client,
                           json<std::string>("expectedProjectId"), json<std::string>("userId")));
    return each.result();
}

}  // namespace tavik::commands::project_members
