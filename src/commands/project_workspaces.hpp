#pragma once
// The page's commands on AI studio workspaces of the project open in the
// calling window: personal workspaces (private drafts in the local project
// repository, with the notice of a legacy canvas adoption) and team
// workspaces (held by the product server, cached on this device, kept as
// waiting edits while the server cannot be reached). Every command checks
// the expected project against the window, and the personal ones the
// signed-in identity, before and after its work; failures answer a plain
// message.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "commands/project_workspaces_adoption.hpp"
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

namespace tavik::commands::project_workspaces {

template <class T = void>
using Checked = std::expected<T, std::string>;

struct CreateLocalWorkspaceRequest {
    std::string expected_project_id;
    nlohmann::json document;
};

struct CommitLocalWorkspaceRequest {
    std::string expected_project_id;
    std::string workspace_id;
    std::uint64_t expected_revision = 0;
    nlohmann::json document;
};

struct DeleteLocalWorkspaceRequest {
    std::string expected_project_id;
    std::string workspace_id;
    std::uint64_t expected_revision = 0;
};

struct CommitTeamWorkspaceRequest {
    std::string expected_project_id;
    std::string workspace_id;
    std::string commit_id;
    std::uint64_t expected_revision = 0;
    std::optional<std::string> title;  // absent and null alike: no title
    nlohmann::json document;
};

// ---- personal workspaces (answers: the page's LocalWorkspaceSnapshot) ----

runtime::Task<Checked<nlohmann::json>> project_workspaces_list_local(platform::AppHandle* app,
                                                                     std::shared_ptr<state::ProjectSession> session,
                                                                     std::string expected_project_id);
// Null for a key without a draft or hidden as a shared legacy canvas.
runtime::Task<Checked<std::optional<nlohmann::json>>> project_workspace_get_local(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, std::string expected_project_id,
    std::string workspace_id);
runtime::Task<Checked<nlohmann::json>> project_workspace_create_local(platform::AppHandle* app,
                                                                      std::shared_ptr<state::ProjectSession> session,
                                                                      CreateLocalWorkspaceRequest request);
runtime::Task<Checked<nlohmann::json>> project_workspace_commit_local(platform::AppHandle* app,
                                                                      std::shared_ptr<state::ProjectSession> session,
                                                                      CommitLocalWorkspaceRequest request);
runtime::Task<Checked<>> project_workspace_delete_local(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        DeleteLocalWorkspaceRequest request);
runtime::Task<Checked<std::optional<project_workspaces_adoption::CanvasAdoptionNotice>>>
project_workspace_adoption_notice(std::shared_ptr<state::ProjectSession> session, std::string expected_project_id);

// ---- team workspaces (project_workspaces_team_commands.cpp) --------------
// Reads answer {"source": "server" | "server-readonly" | "cache", and
// "workspace" (get) or "workspaces" (list)}.

runtime::Task<Checked<nlohmann::json>> project_workspace_get_team(platform::AppHandle* app,
                                                                  std::shared_ptr<state::ProjectSession> session,
                                                                  std::shared_ptr<server::TavikServerClient> client,
                                                                  std::string expected_project_id,
                                                                  std::string workspace_id);
runtime::Task<Checked<nlohmann::json>> project_workspaces_list_team(platform::AppHandle* app,
                                                                    std::shared_ptr<state::ProjectSession> session,
                                                                    std::shared_ptr<server::TavikServerClient> client,
                                                                    std::string expected_project_id);
// The server's committed workspace, or the kept edit's shown form.
runtime::Task<Checked<nlohmann::json>> project_workspace_commit_team(platform::AppHandle* app,
                                                                     std::shared_ptr<state::ProjectSession> session,
                                                                     std::shared_ptr<server::TavikServerClient> client,
                                                                     CommitTeamWorkspaceRequest request);
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

namespace testing {
// The personal commands read the signed-in identity from `source` instead
// of the identity cache (an empty function restores the cache).
void use_identity_source(project_workspaces_repository::IdentitySource source);
// `hook` runs right after a create, commit or delete stored its change and
// before the guards that follow (an empty function removes it).
void run_after_local_write(std::function<void()> hook);
}  // namespace testing

}  // namespace tavik::commands::project_workspaces

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces::CreateLocalWorkspaceRequest>
    : tavik::json::Record<tavik::commands::project_workspaces::CreateLocalWorkspaceRequest,
                          "CreateLocalWorkspaceRequest", tavik::json::strict> {
    using R = tavik::commands::project_workspaces::CreateLocalWorkspaceRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"document">(&R::document),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces::CommitLocalWorkspaceRequest>
    : tavik::json::Record<tavik::commands::project_workspaces::CommitLocalWorkspaceRequest,
                          "CommitLocalWorkspaceRequest", tavik::json::strict> {
    using R = tavik::commands::project_workspaces::CommitLocalWorkspaceRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"workspaceId">(&R::workspace_id),
        field<"expectedRevision">(&R::expected_revision),
        field<"document">(&R::document),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces::DeleteLocalWorkspaceRequest>
    : tavik::json::Record<tavik::commands::project_workspaces::DeleteLocalWorkspaceRequest,
                          "DeleteLocalWorkspaceRequest", tavik::json::strict> {
    using R = tavik::commands::project_workspaces::DeleteLocalWorkspaceRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"workspaceId">(&R::workspace_id),
        field<"expectedRevision">(&R::expected_revision),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspaces::CommitTeamWorkspaceRequest>
    : tavik::json::Record<tavik::commands::project_workspaces::CommitTeamWorkspaceRequest,
                          "CommitTeamWorkspaceRequest", tavik::json::strict> {
    using R = tavik::commands::project_workspaces::CommitTeamWorkspaceRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"workspaceId">(&R::workspace_id),
        field<"commitId">(&R::commit_id),
        field<"expectedRevision">(&R::expected_revision),
        field<"title">(&R::title).skip_if_absent(),
        field<"document">(&R::document),
    };
};

// Compiled once, in project_workspaces.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces::CreateLocalWorkspaceRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces::CommitLocalWorkspaceRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces::DeleteLocalWorkspaceRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_workspaces::CommitTeamWorkspaceRequest);
