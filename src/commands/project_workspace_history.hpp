#pragma once
// The page's canvas history commands: list a workspace's revisions, read
// one, name one, restore a named one. Each request names its authority:
// "private-local" (the local project repository) or "team-remote" (the
// product server, for team-owned projects). Failures are plain messages.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "persistence/workspace/project_workspaces_repository.hpp"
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

namespace tavik::commands::project_workspace_history {

template <class T = void>
using Checked = std::expected<T, std::string>;

enum class CanvasHistoryAuthority : std::uint8_t { PrivateLocal, TeamRemote };

struct ListCanvasHistoryRequest {
    std::string expected_project_id;
    std::string workspace_id;
    CanvasHistoryAuthority authority = CanvasHistoryAuthority::PrivateLocal;
    std::optional<std::uint64_t> before_revision;
    std::optional<std::uint16_t> limit;
};

struct GetCanvasRevisionRequest {
    std::string expected_project_id;
    std::string workspace_id;
    CanvasHistoryAuthority authority = CanvasHistoryAuthority::PrivateLocal;
    std::uint64_t revision = 0;
};

struct NameCanvasSnapshotRequest {
    std::string expected_project_id;
    std::string workspace_id;
    CanvasHistoryAuthority authority = CanvasHistoryAuthority::PrivateLocal;
    std::uint64_t revision = 0;
    std::string snapshot_id;
    std::string name;
};

struct RestoreCanvasSnapshotRequest {
    std::string expected_project_id;
    std::string workspace_id;
    CanvasHistoryAuthority authority = CanvasHistoryAuthority::PrivateLocal;
    std::string snapshot_id;
    std::string commit_id;
    std::uint64_t expected_head_revision = 0;
};

// One product-server request below the base URL ("/v0/…"), with the
// signed-in account's bearer: the answer's JSON, or the server error's text.
using TeamApi = std::function<runtime::Task<Checked<nlohmann::json>>(std::string method, std::string path,
                                                                     std::optional<nlohmann::json> body)>;

// What one command reaches besides its request.
struct HistoryContext {
    std::shared_ptr<state::ProjectSession> session;
    project_workspaces_repository::IdentitySource identity;
    std::function<Checked<project_workspaces_repository::Repository>()> repository;
    TeamApi team;
};

// The checks every command runs once its own request checks passed: the
// signed-in user, the open project, the repository and, for "team-remote",
// the project's owner team.
struct Frame {
    std::string user_id;
    types::project_model::ProjectId project_id;
    project_workspaces_repository::Repository repository;
    std::string owner_team_id;  // "team-remote" only
};
runtime::Task<Checked<Frame>> begin_frame(const HistoryContext& context, std::string expected_project_id,
                                          CanvasHistoryAuthority authority);
// The same user and the same open project as when the frame began.
runtime::Task<Checked<>> end_frame(const HistoryContext& context, const Frame& frame);

// The team path of a draft: the revision's projected document with the team
// workspace's current title and linked shots.
struct TeamDraftSource {
    nlohmann::json document;
    std::string title;
    std::vector<std::string> linked_shot_ids;
};
runtime::Task<Checked<TeamDraftSource>> team_draft_source(const HistoryContext& context, const Frame& frame,
                                                          const GetCanvasRevisionRequest& request);

runtime::Task<Checked<nlohmann::json>> list_history(HistoryContext context, ListCanvasHistoryRequest request);
runtime::Task<Checked<nlohmann::json>> get_history(HistoryContext context, GetCanvasRevisionRequest request);
runtime::Task<Checked<nlohmann::json>> create_snapshot(HistoryContext context, NameCanvasSnapshotRequest request);
runtime::Task<Checked<nlohmann::json>> restore_snapshot(HistoryContext context, RestoreCanvasSnapshotRequest request);

// The commands' context in the running application.
HistoryContext app_context(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                           std::shared_ptr<server::TavikServerClient> client);

runtime::Task<Checked<nlohmann::json>> project_workspace_history_list(platform::AppHandle* app,
                                                                      std::shared_ptr<state::ProjectSession> session,
                                                                      std::shared_ptr<server::TavikServerClient> client,
                                                                      ListCanvasHistoryRequest request);
runtime::Task<Checked<nlohmann::json>> project_workspace_history_get(platform::AppHandle* app,
                                                                     std::shared_ptr<state::ProjectSession> session,
                                                                     std::shared_ptr<server::TavikServerClient> client,
                                                                     GetCanvasRevisionRequest request);
runtime::Task<Checked<nlohmann::json>> project_workspace_snapshot_create(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, NameCanvasSnapshotRequest request);
runtime::Task<Checked<nlohmann::json>> project_workspace_snapshot_restore(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, RestoreCanvasSnapshotRequest request);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_workspace_history

template <>
struct tavik::json::Codec<tavik::commands::project_workspace_history::CanvasHistoryAuthority>
    : tavik::json::Enum<tavik::commands::project_workspace_history::CanvasHistoryAuthority,
                        "CanvasHistoryAuthority"> {
    using A = tavik::commands::project_workspace_history::CanvasHistoryAuthority;
    static constexpr auto variants = names<A>({{A::PrivateLocal, "private-local"}, {A::TeamRemote, "team-remote"}});
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspace_history::ListCanvasHistoryRequest>
    : tavik::json::Record<tavik::commands::project_workspace_history::ListCanvasHistoryRequest,
                          "ListCanvasHistoryRequest", tavik::json::strict> {
    using R = tavik::commands::project_workspace_history::ListCanvasHistoryRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id), field<"workspaceId">(&R::workspace_id),
        field<"authority">(&R::authority),                   field<"beforeRevision">(&R::before_revision),
        field<"limit">(&R::limit),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspace_history::GetCanvasRevisionRequest>
    : tavik::json::Record<tavik::commands::project_workspace_history::GetCanvasRevisionRequest,
                          "GetCanvasRevisionRequest", tavik::json::strict> {
    using R = tavik::commands::project_workspace_history::GetCanvasRevisionRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"workspaceId">(&R::workspace_id),
        field<"authority">(&R::authority),
        field<"revision">(&R::revision),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspace_history::NameCanvasSnapshotRequest>
    : tavik::json::Record<tavik::commands::project_workspace_history::NameCanvasSnapshotRequest,
                          "NameCanvasSnapshotRequest", tavik::json::strict> {
    using R = tavik::commands::project_workspace_history::NameCanvasSnapshotRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"workspaceId">(&R::workspace_id),
        field<"authority">(&R::authority),
        field<"revision">(&R::revision),
        field<"snapshotId">(&R::snapshot_id),
        field<"name">(&R::name),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::project_workspace_history::RestoreCanvasSnapshotRequest>
    : tavik::json::Record<tavik::commands::project_workspace_history::RestoreCanvasSnapshotRequest,
                          "RestoreCanvasSnapshotRequest", tavik::json::strict> {
    using R = tavik::commands::project_workspace_history::RestoreCanvasSnapshotRequest;
    static constexpr auto fields = std::tuple{
        field<"expectedProjectId">(&R::expected_project_id),
        field<"workspaceId">(&R::workspace_id),
        field<"authority">(&R::authority),
        field<"snapshotId">(&R::snapshot_id),
        field<"commitId">(&R::commit_id),
        field<"expectedHeadRevision">(&R::expected_head_revision),
    };
};

// Compiled once, in project_workspace_history.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project_workspace_history::ListCanvasHistoryRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_workspace_history::GetCanvasRevisionRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_workspace_history::NameCanvasSnapshotRequest);
TAVIK_JSON_EXTERN(tavik::commands::project_workspace_history::RestoreCanvasSnapshotRequest);
