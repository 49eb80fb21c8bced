#include "commands/project/media_paths.hpp"

#include <filesystem>

#include "persistence/media/media_actions.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log_span.hpp"

namespace tavik::commands::project {

runtime::Task<Result<std::vector<std::string>>> media_ids_for_paths(std::shared_ptr<state::ProjectSession> session,
                                                                   std::vector<std::string> paths) {
    std::string listed;
    for (const std::string& path : paths) listed += (listed.empty() ? "" : ", ") + path;
    const log::Span span(log::Level::info, "tavik_app_lib::commands::project::media_paths", "media_ids_for_paths",
                         {{"paths", listed}});
    const std::vector<std::filesystem::path> changed(paths.begin(), paths.end());
    std::vector<utils::Uuid> ids;
    {
        auto project = co_await session->state().project.project.read();
        ids = media_actions::media_ids_for_changed_paths(project->media_items, changed);
    }
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const utils::Uuid& id : ids) out.push_back(id.to_string());
    co_return out;
}

Result<void> register_media_paths_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "media_ids_for_paths", &media_ids_for_paths, ipc::arg::session("state"),
                             ipc::arg::json<std::vector<std::string>>("paths"));
}

}  // namespace tavik::commands::project
