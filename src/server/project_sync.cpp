#include "server/project_sync.hpp"

#include <optional>

#include "server/project_sync_status.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::project_sync";

}  // namespace

runtime::Task<void> emit_current_project_sync_state(platform::AppHandle& app, state::app::AppState& state) {
    auto status = co_await sync_status_for_active(app, state, std::nullopt);
    if (!status) {
        log::debug(kLogTarget, "Project Sync state emit deferred", {{"error", status.error().to_string()}});
        co_return;
    }
    emit_status(app, std::move(*status));
}

void spawn_project_sync_flush(platform::AppHandle& /*app*/, state::app::AppState& /*state*/) {
    log::debug(kLogTarget, "Project Sync flush skipped: no sync engine in this build");
}

runtime::Task<void> run_project_sync_flush(platform::AppHandle& app, state::app::AppState& state) {
    spawn_project_sync_flush(app, state);
    co_return;
}

}  // namespace tavik::commands::project::project_sync
