#include "commands/project_workspace_history.hpp"
#include "utils/json/value.hpp"

#include "persistence/workspace/project_workspace_history_document.hpp"
#include "persistence/workspace/project_workspace_history_local.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "ipc/bind.hpp"
#include "server/client.hpp"
#include "state/project_sessions.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project_workspace_history {

namespace doc = project_workspaces_document;
namespace local = project_workspace_history_local;
namespace wire = project_workspace_history_document;
namespace ws = project_workspaces_repository;
using nlohmann::json;

namespace {

// One path segment: every byte outside the unreserved set percent-encoded,
// so that no id adds a segment or a query.
std::string path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

std::string workspace_path(std::string_view project_id, std::string_view workspace_id) {
    return "/v0/collab/projects/" + path_segment(project_id) + "/workspaces/" + path_segment(workspace_id);
}

runtime::Task<Checked<json>> team_request(const HistoryContext& context, std::string method, std::string path,
                                          std::optional<json> body = std::nullopt) {
    if (!context.team) co_return std::unexpected(std::string("the product server client is not available"));
    co_return co_await context.team(std::move(method), std::move(path), std::move(body));
}

// Moves a failure of any kind into the command's answer type.
template <class T>
std::unexpected<std::string> failed(const Checked<T>& result) {
    return std::unexpected(result.error());
}

// Runs a synchronous repository operation off the run time's threads.
template <class F>
auto off_thread(F work) -> runtime::Task<std::invoke_result_t<F>> {
    co_return co_await runtime::spawn_blocking(std::move(work));
}

// The product-server client's collaboration call; its error's display text
// is the command's message.
TeamApi server_team_api(std::shared_ptr<server::TavikServerClient> client) {
    if (!client) return {};
    return [client](std::string method, std::string path,
                    std::optional<json> body) -> runtime::Task<Checked<json>> {
        auto answer = co_await client->team_api(std::move(method), std::move(path), std::move(body));
        if (!answer) co_return std::unexpected(answer.error().to_string());
        co_return std::move(*answer);
    };
}

}  // namespace

runtime::Task<Checked<Frame>> begin_frame(const HistoryContext& context, std::string expected_project_id,
                                          CanvasHistoryAuthority authority) {
    auto user = ws::current_identity_id(context.identity);
    if (!user) co_return failed(user);
    auto project = co_await ws::require_active_project(context.session, std::move(expected_project_id));
    if (!project) co_return failed(project);
    if (!context.repository) co_return std::unexpected(std::string("the local project catalog is not available"));
    auto repository = context.repository();
    if (!repository) co_return failed(repository);
    Frame frame{std::move(*user), *project, std::move(*repository), {}};
    if (authority == CanvasHistoryAuthority::TeamRemote) {
        auto owner = ws::require_team_owned_project(frame.repository, frame.project_id);
        if (!owner) co_return failed(owner);
        frame.owner_team_id = std::move(*owner);
    }
    co_return frame;
}

runtime::Task<Checked<>> end_frame(const HistoryContext& context, const Frame& frame) {
    if (auto same = ws::require_same_identity(context.identity, frame.user_id); !same) co_return same;
    co_return co_await ws::require_same_active_project(context.session, frame.project_id);
}

runtime::Task<Checked<json>> list_history(HistoryContext context, ListCanvasHistoryRequest request) {
    if (auto key = doc::validate_workspace_key(request.workspace_id); !key) co_return failed(key);
    const std::uint16_t page_size = request.limit.value_or(100);
    if (page_size < 1 || page_size > 200) {
        co_return std::unexpected(std::string("Canvas history limit must be between 1 and 200"));
    }
    auto frame = co_await begin_frame(context, request.expected_project_id, request.authority);
    if (!frame) co_return failed(frame);
    Checked<json> answer;
    if (request.authority == CanvasHistoryAuthority::TeamRemote) {
        std::string path = workspace_path(request.expected_project_id, request.workspace_id) +
                           "/history?limit=" + std::to_string(page_size);
        if (request.before_revision) path += "&before_revision=" + std::to_string(*request.before_revision);
        answer = co_await team_request(context, "GET", std::move(path));
        if (answer) {
            if (auto ok = wire::validate_remote_history_page(*answer, request.expected_project_id,
                                                             request.workspace_id);
                !ok) {
                answer = failed(ok);
            }
        }
    } else {
        answer = co_await off_thread([&] {
            return local::list_local_history(frame->repository, frame->project_id, request.expected_project_id,
                                             request.workspace_id, request.before_revision, page_size);
        });
    }
    if (!answer) co_return answer;
    if (auto same = co_await end_frame(context, *frame); !same) co_return failed(same);
    co_return answer;
}

runtime::Task<Checked<json>> get_history(HistoryContext context, GetCanvasRevisionRequest request) {
    if (auto key = doc::validate_workspace_key(request.workspace_id); !key) co_return failed(key);
    auto frame = co_await begin_frame(context, request.expected_project_id, request.authority);
    if (!frame) co_return failed(frame);
    Checked<json> answer;
    if (request.authority == CanvasHistoryAuthority::TeamRemote) {
        auto detail = co_await team_request(context, "GET",
                                            workspace_path(request.expected_project_id, request.workspace_id) +
                                                "/history/" + std::to_string(request.revision));
        if (!detail) co_return detail;
        answer = wire::validate_remote_history_detail(*detail, request.expected_project_id, request.workspace_id,
                                                      request.revision);
    } else {
        answer = co_await off_thread([&] {
            return local::get_local_history_detail(frame->repository, frame->project_id,
                                                   request.expected_project_id, request.workspace_id,
                                                   request.revision);
        });
    }
    if (!answer) co_return answer;
    if (auto same = co_await end_frame(context, *frame); !same) co_return failed(same);
    co_return answer;
}

runtime::Task<Checked<json>> create_snapshot(HistoryContext context, NameCanvasSnapshotRequest request) {
    if (auto key = doc::validate_workspace_key(request.workspace_id); !key) co_return failed(key);
    if (!doc::safe_id_str(request.snapshot_id, "Snapshot ID")) {
        co_return std::unexpected(std::string("Snapshot ID must be a trimmed safe ID"));
    }
    // Only the test trims: the name is stored and sent as given.
    if (utils::trim_unicode_space(request.name).empty()) {
        co_return std::unexpected(std::string("Snapshot name must be non-blank"));
    }
    auto frame = co_await begin_frame(context, request.expected_project_id, request.authority);
    if (!frame) co_return failed(frame);
    Checked<json> answer;
    if (request.authority == CanvasHistoryAuthority::TeamRemote) {
        json body{{"snapshot_id", request.snapshot_id}, {"name", request.name}, {"revision", request.revision}};
        answer = co_await team_request(context, "POST",
                                       workspace_path(request.expected_project_id, request.workspace_id) +
                                           "/snapshots",
                                       std::move(body));
        if (answer) {
            if (auto ok = wire::validate_remote_snapshot(*answer, request.expected_project_id, request.workspace_id,
                                                         request.snapshot_id, request.revision);
                !ok) {
                answer = failed(ok);
            }
        }
    } else {
        answer = co_await off_thread([&] {
            return local::create_local_named_snapshot(frame->repository, request.name, request.expected_project_id,
                                                      request.workspace_id, frame->user_id, request.snapshot_id,
                                                      frame->project_id, request.revision);
        });
    }
    if (!answer) co_return answer;
    if (auto same = co_await end_frame(context, *frame); !same) co_return failed(same);
    co_return answer;
}

runtime::Task<Checked<json>> restore_snapshot(HistoryContext context, RestoreCanvasSnapshotRequest request) {
    if (auto key = doc::validate_workspace_key(request.workspace_id); !key) co_return failed(key);
    auto frame = co_await begin_frame(context, request.expected_project_id, request.authority);
    if (!frame) co_return failed(frame);
    Checked<std::uint64_t> head;
    if (request.authority == CanvasHistoryAuthority::TeamRemote) {
        json body{{"snapshot_id", request.snapshot_id},
                  {"commit_id", request.commit_id},
                  {"expected_revision", request.expected_head_revision}};
        auto answer = co_await team_request(context, "POST",
                                            workspace_path(request.expected_project_id, request.workspace_id) +
                                                "/restores",
                                            std::move(body));
        if (!answer) co_return failed(answer);
        head = project_workspaces_projection::validate_team_commit_response(
            *answer, request.expected_project_id, frame->owner_team_id, request.workspace_id,
            request.expected_head_revision);
    } else {
        head = co_await off_thread([&] {
            return local::restore_local_named_snapshot(frame->repository, frame->project_id, request.workspace_id,
                                                       frame->user_id, request.snapshot_id, request.commit_id,
                                                       request.expected_head_revision);
        });
    }
    if (!head) co_return failed(head);
    if (auto same = co_await end_frame(context, *frame); !same) co_return failed(same);
    co_return json{{"head_revision", *head}};
}

runtime::Task<Checked<TeamDraftSource>> team_draft_source(const HistoryContext& context, const Frame& frame,
                                                          const GetCanvasRevisionRequest& request) {
    const std::string base = workspace_path(request.expected_project_id, request.workspace_id);
    auto detail = co_await team_request(context, "GET", base + "/history/" + std::to_string(request.revision));
    if (!detail) co_return failed(detail);
    auto workspace = co_await team_request(context, "GET", base);
    if (!workspace) co_return failed(workspace);
    auto checked = wire::validate_remote_history_detail(*detail, request.expected_project_id, request.workspace_id,
                                                        request.revision);
    if (!checked) co_return failed(checked);
    // The owner is read again: the project may have changed hands while the
    // two requests ran.
    auto owner = ws::require_team_owned_project(frame.repository, frame.project_id);
    if (!owner) co_return failed(owner);
    if (auto ok = project_workspaces_projection::validate_remote_workspace(*workspace, request.expected_project_id,
                                                                           *owner, request.workspace_id);
        !ok) {
        co_return failed(ok);
    }
    const json* title = workspace->contains("title") ? &(*workspace)["title"] : nullptr;
    if (title == nullptr || !title->is_string()) co_return std::unexpected(std::string("Workspace title is invalid"));
    const json* shots = workspace->contains("linked_shot_ids") ? &(*workspace)["linked_shot_ids"] : nullptr;
    if (shots == nullptr || !shots->is_array()) {
        co_return std::unexpected(std::string("Workspace linked Shot IDs are invalid"));
    }
    TeamDraftSource source{std::move((*checked)["document"]), title->get<std::string>(), {}};
    for (const json& shot : *shots) {
        auto id = doc::safe_id(&shot, "linked Shot ID");
        if (!id) co_return failed(id);
        source.linked_shot_ids.push_back(std::move(*id));
    }
    co_return source;
}

runtime::Task<Checked<json>> project_workspace_history_list(platform::AppHandle* app,
                                                            std::shared_ptr<state::ProjectSession> session,
                                                            std::shared_ptr<server::TavikServerClient> client,
                                                            ListCanvasHistoryRequest request) {
    co_return co_await list_history(app_context(app, std::move(session), std::move(client)), std::move(request));
}

runtime::Task<Checked<json>> project_workspace_history_get(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           std::shared_ptr<server::TavikServerClient> client,
                                                           GetCanvasRevisionRequest request) {
    co_return co_await get_history(app_context(app, std::move(session), std::move(client)), std::move(request));
}

runtime::Task<Checked<json>> project_workspace_snapshot_create(platform::AppHandle* app,
                                                               std::shared_ptr<state::ProjectSession> session,
                                                               std::shared_ptr<server::TavikServerClient> client,
                                                               NameCanvasSnapshotRequest request) {
    co_return co_await create_snapshot(app_context(app, std::move(session), std::move(client)), std::move(request));
}

runtime::Task<Checked<json>> project_workspace_snapshot_restore(platform::AppHandle* app,
                                                                std::shared_ptr<state::ProjectSession> session,
                                                                std::shared_ptr<server::TavikServerClient> client,
                                                                RestoreCanvasSnapshotRequest request) {
    co_return co_await restore_snapshot(app_context(app, std::move(session), std::move(client)), std::move(request));
}

HistoryContext app_context(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                           std::shared_ptr<server::TavikServerClient> client) {
    HistoryContext context;
    context.session = std::move(session);
    context.repository = [app]() { return ws::project_repository(*app); };
    context.identity = ws::cached_identity_source();
    context.team = server_team_api(std::move(client));
    return context;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    const auto client = arg::state<server::TavikServerClient>("client");
    if (auto done = ipc::bind_command(dispatcher, "project_workspace_history_list", &project_workspace_history_list,
                                      arg::app("app"), arg::session("state"), client,
                                      arg::json<ListCanvasHistoryRequest>("request"));
        !done) {
        return done;
    }
    if (auto done = ipc::bind_command(dispatcher, "project_workspace_history_get", &project_workspace_history_get,
                                      arg::app("app"), arg::session("state"), client,
                                      arg::json<GetCanvasRevisionRequest>("request"));
        !done) {
        return done;
    }
    if (auto done = ipc::bind_command(dispatcher, "project_workspace_snapshot_create",
                                      &project_workspace_snapshot_create, arg::app("app"), arg::session("state"),
                                      client, arg::json<NameCanvasSnapshotRequest>("request"));
        !done) {
        return done;
    }
    return ipc::bind_command(dispatcher, "project_workspace_snapshot_restore", &project_workspace_snapshot_restore,
                             arg::app("app"), arg::session("state"), client,
                             arg::json<RestoreCanvasSnapshotRequest>("request"));
}

}  // namespace tavik::commands::project_workspace_history

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspace_history::ListCanvasHistoryRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspace_history::GetCanvasRevisionRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspace_history::NameCanvasSnapshotRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project_workspace_history::RestoreCanvasSnapshotRequest);
