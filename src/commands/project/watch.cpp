#include "commands/project/watch.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/project_watcher.hpp"
#include "types/project_path.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWatchLogTarget = "tavik_app_lib::commands::project::watch";

TavikError not_active_root() {
    return TavikError::edit_rejected("watcher root does not belong to the active project");
}

}  // namespace

std::vector<fs::path> watch_targets(const types::ProjectState& project) {
    std::vector<fs::path> targets;
    targets.reserve(project.media_items.size());
    for (const types::MediaItem& item : project.media_items) targets.emplace_back(item.file_path);
    return targets;
}

runtime::Task<Result<void>> watch_window_project(platform::AppHandle* app, state::app::AppState& state,
                                                 fs::path project_root) {
    std::error_code ec;
    const fs::path requested = fs::canonical(project_root, ec);
    if (ec) co_return std::unexpected(TavikError::io("resolve watcher root: " + ec.message()));

    std::vector<fs::path> targets;
    {
        auto project = co_await state.project.project.read();
        const auto& entry_path = project->project_info.file_path;
        if (!entry_path) co_return std::unexpected(not_active_root());
        auto entry = types::WorkspaceEntryPath::parse(std::string_view(*entry_path));
        if (!entry) co_return std::unexpected(not_active_root());
        const fs::path active = fs::canonical(fs::path(entry->root_path()), ec);
        if (ec || active != requested) co_return std::unexpected(not_active_root());
        targets = watch_targets(*project);
    }

    auto watcher = state::ProjectWatcher::start(app, project_root, targets);
    if (!watcher) co_return std::unexpected(std::move(watcher.error()));
    {
        auto slot = state.project.project_watcher.lock();
        // The old watcher stops here, after the new one has started.
        *slot = std::move(*watcher);
    }
    co_return Result<void>{};
}

runtime::Task<Result<void>> start_project_watcher(platform::AppHandle* app,
                                                  std::shared_ptr<state::ProjectSession> session,
                                                  std::string project_root) {
    log::info(kWatchLogTarget, "start_project_watcher", {{"project_root", project_root}});
    co_return co_await watch_window_project(app, *session->shared_state(), fs::path(project_root));
}

runtime::Task<Result<void>> stop_project_watcher(std::shared_ptr<state::ProjectSession> session) {
    std::optional<state::ProjectWatcher> stopped;
    {
        auto slot = session->shared_state()->project.project_watcher.lock();
        stopped = std::exchange(*slot, std::nullopt);
        stopped.reset();
    }
    co_return Result<void>{};
}

Result<void> register_watch_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "start_project_watcher", &start_project_watcher,
                                       ipc::arg::app("app"), ipc::arg::session("state"),
                                       ipc::arg::json<std::string>("projectRoot"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "stop_project_watcher", &stop_project_watcher, ipc::arg::session("state"));
}

}  // namespace tavik::commands::project
