#include "persistence/sync/project_sync_studio_merge.hpp"

#include "persistence/sync/project_sync_merge.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/client.hpp"
#include "server/project_sync_guards.hpp"
#include "server/project_documents.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync_studio_merge {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::project_sync_studio_merge";

using project_sync::sync_repository_error;

json::UtcDateTime now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

Result<std::optional<StateAtSyncHead>> state_at_sync_head(const Repository& repository, const ProjectId& project_id,
                                                          const DocumentSnapshot& local) {
    repo::SqliteProjectSync sync(repository);
    auto head = sync.project_sync_head(project_id, local.document_id);
    if (!head) return std::unexpected(sync_repository_error(head.error()));
    if (!*head) return std::optional<StateAtSyncHead>();
    auto recorded = repo::history::load_document_revision(*repository, local.document_id,
                                                          (*head)->local_revision_number);
    if (!recorded) return std::unexpected(sync_repository_error(recorded.error()));
    if (!*recorded) return std::optional<StateAtSyncHead>();
    return std::optional<StateAtSyncHead>(StateAtSyncHead{std::move((*recorded)->state), (*head)->content_hash});
}

Result<std::optional<nlohmann::json>> agreed_base(const Repository& repository, const ProjectId& project_id,
                                                  const DocumentSnapshot& local) {
    auto at_head = state_at_sync_head(repository, project_id, local);
    if (!at_head) return std::unexpected(std::move(at_head.error()));
    if (!*at_head) return std::optional<nlohmann::json>();
    auto normalised = project_workspaces_projection::project_sync_workspace_document((*at_head)->state);
    if (!normalised) return std::unexpected(sync_repository_error(normalised.error()));
    auto hash = repo::state_content_hash(*normalised);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));
    if (*hash != (*at_head)->head_hash) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(std::move(*normalised));
}

Result<json::UtcDateTime> last_edit(const Repository& repository, const DocumentSnapshot& local) {
    repo::SqliteProjectSync sync(repository);
    auto at = sync.last_user_edit_at(local.document_id);
    if (!at) return std::unexpected(sync_repository_error(at.error()));
    if (!*at) return now_utc();
    std::string error;
    auto parsed = json::detail::parse_rfc3339(**at, error);
    return parsed ? *parsed : now_utc();
}

runtime::Task<Result<bool>> merge_refused_ai_workspace(const Repository& repository,
                                                       const server::TavikServerClient& client,
                                                       const server::AccountBearer& bearer,
                                                       const repo::PendingSyncIntent& entry) {
    auto loaded = repo::load_project_document_by_key(*repository, entry.project_id, DocumentKind::CanvasWorkspace,
                                                     entry.logical_key);
    if (!loaded) co_return std::unexpected(sync_repository_error(loaded.error()));
    if (!*loaded) co_return false;
    const DocumentSnapshot local = std::move(**loaded);
    const auto key = local.state.is_object() ? local.state.find("workspaceId") : local.state.end();
    if (!local.state.is_object() || key == local.state.end() || !key->is_string()) co_return false;

    // Named locals across the co_await (GCC 12 and awaited temporaries).
    std::string project_text = entry.project_id.to_string();
    std::string kind = "canvas-workspace";
    std::optional<std::string> workspace_key = key->get<std::string>();
    auto server_copy = co_await server::project_documents::get_sync_document_with_account(
        client, bearer, std::move(project_text), std::move(kind), std::move(workspace_key));
    if (!server_copy) co_return false;

    auto base = agreed_base(repository, entry.project_id, local);
    if (!base) co_return std::unexpected(std::move(base.error()));
    auto normalised = project_workspaces_projection::project_sync_workspace_document(local.state);
    if (!normalised) co_return std::unexpected(sync_repository_error(normalised.error()));
    auto edited = last_edit(repository, local);
    if (!edited) co_return std::unexpected(std::move(edited.error()));
    const std::optional<std::string> server_time =
        server_copy->saved_at ? server_copy->saved_at : server_copy->committed_at;
    const auto side = project_sync_merge::later_side(*edited, server_time);

    nlohmann::json merged = project_sync_merge::merge(*base, *normalised, server_copy->state, side);
    if (!merged.is_object()) co_return false;
    for (const char* identity : {"ownerUserId", "scope", "participantUserIds"}) {
        const auto own = local.state.find(identity);
        merged[identity] = own != local.state.end() ? *own : nlohmann::json(nullptr);
    }
    project_workspaces_projection::restore_device_local_fields(merged, local.state);
    log::info(kLogTarget, "project sync: merging two devices' Studio Workspace edits");

    auto hash = repo::state_content_hash(merged);
    if (!hash) co_return std::unexpected(TavikError::serialization(hash.error().to_string()));
    DocumentSnapshot merged_snapshot = local;
    merged_snapshot.state = std::move(merged);
    merged_snapshot.content_hash = std::move(*hash);
    auto queued = project_sync_queue::queue_merged_ai_workspace(repository, bearer, entry.project_id,
                                                                std::move(merged_snapshot), server_copy->revision,
                                                                project_sync_merge::merge_save_time(*edited, server_time));
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    co_return true;
}

}  // namespace tavik::commands::project::project_sync_studio_merge
