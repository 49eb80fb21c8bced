#include "persistence/sync/project_sync_conflict_merge.hpp"

#include "persistence/sync/project_sync_settings_merge.hpp"
#include "persistence/sync/project_sync_studio_merge.hpp"
#include "server/client.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync_conflict_merge {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::project_sync_conflict_merge";

// The "kind" of the refused body's first operation's payload, or empty.
std::string refused_kind(const nlohmann::json& body) {
    if (!body.is_object()) return {};
    const auto operations = body.find("operations");
    if (operations == body.end() || !operations->is_array() || operations->empty()) return {};
    const nlohmann::json& first = operations->front();
    if (!first.is_object()) return {};
    const auto payload = first.find("payload");
    if (payload == first.end() || !payload->is_object()) return {};
    const auto kind = payload->find("kind");
    return kind != payload->end() && kind->is_string() ? kind->get<std::string>() : std::string();
}

}  // namespace

runtime::Task<bool> merged_instead_of_conflict(const project_sync_queue::Repository& repository,
                                               const server::TavikServerClient& client,
                                               const server::AccountBearer& bearer,
                                               const state::local_project_repository::PendingSyncIntent& refused,
                                               std::uint8_t& budget) {
    using types::project_model::DocumentKind;
    if (budget == 0) co_return false;
    if (refused.document_kind == DocumentKind::CanvasWorkspace) {
        if (refused_kind(refused.payload) == "canvas-workspace.generation-conflict") co_return false;
        --budget;
        auto merged =
            co_await project_sync_studio_merge::merge_refused_ai_workspace(repository, client, bearer, refused);
        if (merged) co_return *merged;
        log::warn(kLogTarget, "project sync: Studio Workspace merge failed; keeping the conflict",
                  {{"error", merged.error().to_string()}});
        co_return false;
    }
    if (refused.document_kind == DocumentKind::ProjectSettings) {
        --budget;
        auto merged =
            co_await project_sync_settings_merge::merge_refused_project_settings(repository, client, bearer, refused);
        if (merged) co_return *merged;
        log::warn(kLogTarget, "project sync: Project settings merge failed; keeping the conflict",
                  {{"error", merged.error().to_string()}});
        co_return false;
    }
    co_return false;
}

}  // namespace tavik::commands::project::project_sync_conflict_merge
