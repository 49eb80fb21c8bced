#pragma once
// Creating an AI Studio workspace in a team project. The product server
// holds team workspaces, so a creation normally goes to the server and its
// validated answer is also kept in the device's offline cache. When the
// server cannot be reached the device makes the workspace record itself and
// keeps it as a waiting creation that Project Sync sends later with the
// same body; the made record's ids come only from the page's create id and
// the project id, so making the same creation again gives the same ids.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project_workspaces_team_create {

template <class T = void>
using Checked = std::expected<T, std::string>;

// Who may see a new workspace: the whole owning team, or the listed members.
struct TeamWideScope {
    friend bool operator==(const TeamWideScope&, const TeamWideScope&) = default;
};
struct MembersScope {
    std::vector<std::string> member_user_ids;
    friend bool operator==(const MembersScope&, const MembersScope&) = default;
};
using PublishWorkspaceScope = std::variant<TeamWideScope, MembersScope>;

// The scope as the server takes it: {"kind":"team"} or
// {"kind":"members","member_user_ids":[…]} (members checked, kept in order).
Checked<nlohmann::json> server_value(const PublishWorkspaceScope& scope);

struct CreateTeamWorkspaceRequestLocal {
    std::string expected_project_id;
    std::string create_id;
    std::string title;
    PublishWorkspaceScope scope;
    std::vector<std::string> participant_user_ids;
};

// The request's own checks, before any project or server is consulted:
// participants, scope members among them, a non-blank title and create id.
Checked<> validate_create_request(const CreateTeamWorkspaceRequestLocal& request);

// {create_id (as given), title (trimmed), scope (server value),
// participant_user_ids}.
Checked<nlohmann::json> creation_body(const CreateTeamWorkspaceRequestLocal& request);

// The record that stands for a workspace made on this device until the
// server has it, built from a creation body; "Workspace create ID is
// missing" without a text `create_id`.
Checked<nlohmann::json> made_workspace(std::string_view project_id, std::string_view owner_team_id,
                                       const nlohmann::json& body, json::UtcDateTime created_at);

// The server's workspace record, or offline the shown form of the waiting
// creation.
runtime::Task<Checked<nlohmann::json>> project_workspace_create_team(platform::AppHandle* app,
                                                                     std::shared_ptr<state::ProjectSession> session,
                                                                     std::shared_ptr<server::TavikServerClient> client,
                                                                     CreateTeamWorkspaceRequestLocal request);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_workspaces_team_create

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces_team_create::TeamWideScope>
    : tavik::json::Record<tavik::commands::project_workspaces_team_create::TeamWideScope,
                          "variant PublishWorkspaceScope::Team", tavik::json::strict> {
    static constexpr auto fields = std::tuple{};
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces_team_create::MembersScope>
    : tavik::json::Record<tavik::commands::project_workspaces_team_create::MembersScope,
                          "variant PublishWorkspaceScope::Members", tavik::json::strict> {
    using S = tavik::commands::project_workspaces_team_create::MembersScope;
    static constexpr auto fields = std::tuple{field<"memberUserIds">(&S::member_user_ids)};
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces_team_create::PublishWorkspaceScope>
    : tavik::json::TaggedEnum<tavik::commands::project_workspaces_team_create::PublishWorkspaceScope,
                              "PublishWorkspaceScope", "kind"> {
    static constexpr auto tags = std::array<std::string_view, 2>{"team", "members"};
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces_team_create::CreateTeamWorkspaceRequestLocal>
    : tavik::json::Record<tavik::commands::project_workspaces_team_create::CreateTeamWorkspaceRequestLocal,
                          "CreateTeamWorkspaceRequestLocal", tavik::json::strict> {
    using R = tavik::commands::project_workspaces_team_create::CreateTeamWorkspaceRequestLocal;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"createId">(&R::create_id),
        field<"title">(&R::title),
        field<"scope">(&R::scope),
        field<"participantUserIds">(&R::participant_user_ids).with_default(),
    };
};

// Compiled once, in project_workspaces_team_create.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces_team_create::TeamWideScope);
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces_team_create::MembersScope);
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces_team_create::PublishWorkspaceScope);
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces_team_create::CreateTeamWorkspaceRequestLocal);
