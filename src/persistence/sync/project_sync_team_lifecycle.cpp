#include "persistence/sync/project_sync_team_lifecycle.hpp"

#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "types/project_model/ids.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::project_sync_team_lifecycle";

}  // namespace

runtime::Task<Result<void>> configure_team_project_sync_with_account(platform::AppHandle& /*app*/,
                                                                     state::app::AppState& state,
                                                                     const server::TavikServerClient& client,
                                                                     const server::AccountBearer& bearer,
                                                                     std::string project_id) {
    const auto wanted = types::project_model::ProjectId::parse(project_id);
    bool same = false;
    {
        auto held = co_await state.project.project_id.read();
        same = wanted && *held && **held == *wanted;
    }
    if (!same) {
        co_return std::unexpected(
            TavikError::edit_rejected("Project Sync activation belongs to a project that is no longer open"));
    }
    if (!co_await client.account_bearer_is_current(bearer)) {
        co_return std::unexpected(TavikError::edit_rejected("team project account or server changed before sync"));
    }
    log::info(kLogTarget, "team project bound for Project Sync", {{"project_id", project_id}});
    co_return Result<void>();
}

}  // namespace tavik::commands::project
