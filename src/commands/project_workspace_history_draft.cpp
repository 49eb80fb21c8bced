#include "commands/project_workspace_history_draft.hpp"

#include "persistence/workspace/project_workspace_history_local.hpp"
#include "persistence/workspace/project_workspaces_document.hpp"
#include "ipc/bind.hpp"
#include "server/client.hpp"

namespace tavik::commands::project_workspace_history_draft {

namespace history = project_workspace_history;
namespace local = project_workspace_history_local;

runtime::Task<Checked<nlohmann::json>> create_draft(HistoryContext context, GetCanvasRevisionRequest request) {
    if (auto key = project_workspaces_document::validate_workspace_key(request.workspace_id); !key) {
        co_return std::unexpected(key.error());
    }
    auto frame = co_await history::begin_frame(context, request.expected_project_id, request.authority);
    if (!frame) co_return std::unexpected(frame.error());
    Checked<local::DraftSource> source;
    if (request.authority == history::CanvasHistoryAuthority::TeamRemote) {
        auto team = co_await history::team_draft_source(context, *frame, request);
        if (team) {
            source = local::DraftSource{std::move(team->title), std::move(team->document),
                                        std::move(team->linked_shot_ids)};
        } else {
            source = std::unexpected(team.error());
        }
    } else {
        source = co_await runtime::spawn_blocking([&] {
            return local::historical_local_source(frame->repository, frame->project_id, request.workspace_id,
                                                  request.revision);
        });
    }
    if (!source) co_return std::unexpected(source.error());
    // Checked before the write: a draft must not be stored for a user or a
    // project that is no longer current.
    if (auto same = co_await history::end_frame(context, *frame); !same) co_return std::unexpected(same.error());
    co_return co_await runtime::spawn_blocking([&] {
        return local::create_local_draft_from_history(frame->repository, request.expected_project_id,
                                                      request.workspace_id, frame->user_id, *source,
                                                      frame->project_id, request.revision);
    });
}

runtime::Task<Checked<nlohmann::json>> project_workspace_history_create_draft(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, GetCanvasRevisionRequest request) {
    co_return co_await create_draft(history::app_context(app, std::move(session), std::move(client)),
                                    std::move(request));
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    return ipc::bind_command(dispatcher, "project_workspace_history_create_draft",
                             &project_workspace_history_create_draft, arg::app("app"), arg::session("state"),
                             arg::state<server::TavikServerClient>("client"),
                             arg::json<GetCanvasRevisionRequest>("request"));
}

}  // namespace tavik::commands::project_workspace_history_draft
