#include "commands/project_workspaces.hpp"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "ipc/bind.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/client.hpp"
#include "server/project_sync.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project_workspaces {

namespace {

namespace guards = project_workspaces_repository;
namespace repo = state::local_project_repository;
using nlohmann::json;
using types::project_model::DocumentKind;

constexpr std::string_view kLocalWorkspacesLogTarget = "tavik_app_lib::commands::project_workspaces";
constexpr std::string_view kTeamProjectsHaveNoDrafts =
    "Team Projects use server authority and do not have personal Workspaces";

struct LocalIdentityOverride {
    std::mutex lock;
    guards::IdentitySource source;
};
LocalIdentityOverride& local_identity_override() {
    static LocalIdentityOverride held;
    return held;
}

struct LocalWriteHook {
    std::mutex lock;
    std::function<void()> after_write;
};
LocalWriteHook& local_write_hook() {
    static LocalWriteHook held;
    return held;
}

// Runs on the blocking pool right after a stored change, before the guards
// that follow it.
void after_local_write() {
    std::function<void()> hook;
    {
        auto& held = local_write_hook();
        std::lock_guard guard(held.lock);
        hook = held.after_write;
    }
    if (hook) hook();
}

guards::IdentitySource local_identity_source() {
    auto& held = local_identity_override();
    std::lock_guard guard(held.lock);
    return held.source ? held.source : guards::cached_identity_source();
}

// What every personal command establishes first: the window's project, the
// signed-in identity and the catalogue.
struct LocalFrame {
    guards::ProjectId project_id;
    std::string identity;
    guards::Repository repository;
};

runtime::Task<Checked<LocalFrame>> begin_local_frame(platform::AppHandle* app,
                                                     const std::shared_ptr<state::ProjectSession>& session,
                                                     std::string expected_project_id) {
    auto project_id = co_await guards::require_active_project(session, std::move(expected_project_id));
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto identity = guards::current_identity_id(local_identity_source());
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    auto repository = guards::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    co_return LocalFrame{*project_id, std::move(*identity), std::move(*repository)};
}

// After the repository work: the same user, the same project. A change that
// is already stored stays stored; only the answer becomes the failure.
runtime::Task<Checked<>> end_local_frame(const std::shared_ptr<state::ProjectSession>& session,
                                         const LocalFrame& frame) {
    if (auto same = guards::require_same_identity(local_identity_source(), frame.identity); !same) {
        co_return std::unexpected(std::move(same.error()));
    }
    auto project = co_await guards::require_same_active_project(session, frame.project_id);
    co_return project;
}

void flush_in_background(platform::AppHandle* app, const std::shared_ptr<state::ProjectSession>& session) {
    project::project_sync::spawn_project_sync_flush(*app, session->state());
}

}  // namespace

runtime::Task<Checked<json>> project_workspaces_list_local(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           std::string expected_project_id) {
    auto frame = co_await begin_local_frame(app, session, expected_project_id);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    using Listed = std::vector<repo::KeyedDocumentSnapshot>;
    auto listed = co_await runtime::spawn_blocking([&]() -> Checked<Listed> {
        if (auto personal = guards::require_personal_workspace_project(frame->repository, frame->project_id);
            !personal) {
            return std::unexpected(std::move(personal.error()));
        }
        auto adopted = project_workspaces_adoption::adopt_legacy_canvas_workspace(
            frame->repository, expected_project_id, frame->identity, frame->project_id);
        if (!adopted) log::warn(kLocalWorkspacesLogTarget, "legacy canvas adoption skipped: " + adopted.error());
        auto documents = guards::list_visible_personal_workspace_documents(frame->repository, frame->project_id);
        if (!documents) return std::unexpected(std::move(documents.error()));
        if (auto scoped = guards::drafts_account_scoped(frame->repository, frame->project_id); !scoped) {
            return std::unexpected(std::move(scoped.error()));
        }
        return std::move(*documents);
    });
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    if (auto same = co_await end_local_frame(session, *frame); !same) co_return std::unexpected(std::move(same.error()));
    json answer = json::array();
    for (const auto& document : *listed) {
        auto snapshot = guards::local_workspace_from_snapshot(expected_project_id, document.logical_key,
                                                              document.snapshot);
        if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
        answer.push_back(guards::local_workspace_snapshot_json(*snapshot));
    }
    co_return answer;
}

runtime::Task<Checked<std::optional<json>>> project_workspace_get_local(platform::AppHandle* app,
                                                                        std::shared_ptr<state::ProjectSession> session,
                                                                        std::string expected_project_id,
                                                                        std::string workspace_id) {
    if (auto key = project_workspaces_document::validate_workspace_key(workspace_id); !key) {
        co_return std::unexpected(std::move(key.error()));
    }
    auto frame = co_await begin_local_frame(app, session, expected_project_id);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    using Found = std::optional<types::project_model::DocumentSnapshot>;
    auto found = co_await runtime::spawn_blocking([&]() -> Checked<Found> {
        if (auto personal = guards::require_personal_workspace_project(frame->repository, frame->project_id);
            !personal) {
            return std::unexpected(std::move(personal.error()));
        }
        auto hidden = guards::is_legacy_canvas_workspace_hidden(frame->repository, frame->project_id, workspace_id);
        if (!hidden) return std::unexpected(std::move(hidden.error()));
        if (*hidden) return Found{};
        auto loaded = repo::load_project_document_by_key(*frame->repository, frame->project_id,
                                                         DocumentKind::CanvasWorkspace, workspace_id);
        if (!loaded) return std::unexpected(loaded.error().to_string());
        return std::move(*loaded);
    });
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (auto same = co_await end_local_frame(session, *frame); !same) co_return std::unexpected(std::move(same.error()));
    auto owner = co_await runtime::spawn_blocking([&] { return guards::team_owner_id(frame->repository, frame->project_id); });
    if (!owner) co_return std::unexpected(std::move(owner.error()));
    if (*owner) co_return std::unexpected(std::string(kTeamProjectsHaveNoDrafts));
    if (!*found) co_return std::optional<json>{};
    auto snapshot = guards::local_workspace_from_snapshot(expected_project_id, workspace_id, **found);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    co_return std::optional<json>(guards::local_workspace_snapshot_json(*snapshot));
}

runtime::Task<Checked<json>> project_workspace_create_local(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            CreateLocalWorkspaceRequest request) {
    auto frame = co_await begin_local_frame(app, session, request.expected_project_id);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto stamped = guards::stamp_local_document_owner(std::move(request.document), frame->identity);
    if (!stamped) co_return std::unexpected(std::move(stamped.error()));
    auto created = co_await runtime::spawn_blocking([&] {
        auto stored = guards::create_local_workspace_in_repository(frame->repository, frame->project_id,
                                                                   request.expected_project_id, *stamped);
        if (stored) after_local_write();
        return stored;
    });
    if (!created) co_return std::unexpected(std::move(created.error()));
    if (auto same = co_await end_local_frame(session, *frame); !same) co_return std::unexpected(std::move(same.error()));
    flush_in_background(app, session);
    co_return guards::local_workspace_snapshot_json(*created);
}

runtime::Task<Checked<json>> project_workspace_commit_local(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            CommitLocalWorkspaceRequest request) {
    auto frame = co_await begin_local_frame(app, session, request.expected_project_id);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto stamped = guards::stamp_local_document_owner(std::move(request.document), frame->identity);
    if (!stamped) co_return std::unexpected(std::move(stamped.error()));
    auto committed = co_await runtime::spawn_blocking([&] {
        auto stored = guards::commit_local_workspace_in_repository(frame->repository, frame->project_id,
                                                                   request.expected_project_id, request.workspace_id,
                                                                   request.expected_revision, *stamped,
                                                                   frame->identity);
        if (stored) after_local_write();
        return stored;
    });
    if (!committed) co_return std::unexpected(std::move(committed.error()));
    if (auto same = co_await end_local_frame(session, *frame); !same) co_return std::unexpected(std::move(same.error()));
    flush_in_background(app, session);
    co_return guards::local_workspace_snapshot_json(*committed);
}

runtime::Task<Checked<>> project_workspace_delete_local(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        DeleteLocalWorkspaceRequest request) {
    auto frame = co_await begin_local_frame(app, session, request.expected_project_id);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto deleted = co_await runtime::spawn_blocking([&] {
        auto stored = guards::delete_local_workspace_in_repository(frame->repository, frame->project_id,
                                                                   request.workspace_id, request.expected_revision);
        if (stored) after_local_write();
        return stored;
    });
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    if (auto same = co_await end_local_frame(session, *frame); !same) co_return std::unexpected(std::move(same.error()));
    flush_in_background(app, session);
    co_return Checked<>{};
}

runtime::Task<Checked<std::optional<project_workspaces_adoption::CanvasAdoptionNotice>>>
project_workspace_adoption_notice(std::shared_ptr<state::ProjectSession> session, std::string expected_project_id) {
    auto project_id = co_await guards::require_active_project(session, expected_project_id);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    co_return project_workspaces_adoption::adoption_notice(expected_project_id);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    const auto bound = [](Result<void> result, Result<void>& first) {
        if (!result && first) first = std::move(result);
    };
    Result<void> first{};
    bound(ipc::bind_command(dispatcher, "project_workspaces_list_local", &project_workspaces_list_local,
                            arg::app("app"), arg::session("state"), arg::json<std::string>("expectedProjectId")),
          first);
    bound(ipc::bind_command(dispatcher, "project_workspace_get_local", &project_workspace_get_local, arg::app("app"),
                            arg::session("state"), arg::json<std::string>("expectedProjectId"),
                            arg::json<std::string>("workspaceId")),
          first);
    bound(ipc::bind_command(dispatcher, "project_workspace_create_local", &project_workspace_create_local,
                            arg::app("app"), arg::session("state"), arg::json<CreateLocalWorkspaceRequest>("request")),
          first);
    bound(ipc::bind_command(dispatcher, "project_workspace_commit_local", &project_workspace_commit_local,
                            arg::app("app"), arg::session("state"), arg::json<CommitLocalWorkspaceRequest>("request")),
          first);
    bound(ipc::bind_command(dispatcher, "project_workspace_delete_local", &project_workspace_delete_local,
                            arg::app("app"), arg::session("state"), arg::json<DeleteLocalWorkspaceRequest>("request")),
          first);
    bound(ipc::bind_command(dispatcher, "project_workspace_adoption_notice", &project_workspace_adoption_notice,
                            arg::session("state"), arg::json<std::string>("expectedProjectId")),
          first);
    bound(ipc::bind_command(dispatcher, "project_workspace_get_team", &project_workspace_get_team, arg::app("app"),
                            arg::session("state"), arg::state<server::TavikServerClient>("client"),
                            arg::json<std::string>("expectedProjectId"), arg::json<std::string>("workspaceId")),
          first);
    bound(ipc::bind_command(dispatcher, "project_workspaces_list_team", &project_workspaces_list_team,
                            arg::app("app"), arg::session("state"), arg::state<server::TavikServerClient>("client"),
                            arg::json<std::string>("expectedProjectId")),
          first);
    bound(ipc::bind_command(dispatcher, "project_workspace_commit_team", &project_workspace_commit_team,
                            arg::app("app"), arg::session("state"), arg::state<server::TavikServerClient>("client"),
                            arg::json<CommitTeamWorkspaceRequest>("request")),
          first);
    return first;
}

namespace testing {
void use_identity_source(guards::IdentitySource source) {
    auto& held = local_identity_override();
    std::lock_guard guard(held.lock);
    held.source = std::move(source);
}
void run_after_local_write(std::function<void()> hook) {
    auto& held = local_write_hook();
    std::lock_guard guard(held.lock);
    held.after_write = std::move(hook);
}
}  // namespace testing

}  // namespace tavik::commands::project_workspaces

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces::CreateLocalWorkspaceRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces::CommitLocalWorkspaceRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces::DeleteLocalWorkspaceRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspaces::CommitTeamWorkspaceRequest);
