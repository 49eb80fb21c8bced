// Binds the project list commands and the list operations.

#include "commands/project/recent.hpp"
#include "ipc/bind.hpp"
#include "persistence/recent/recent.hpp"

namespace tavik::commands::project {

Result<void> register_recent_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::app;
    using ipc::arg::json;
    using ipc::arg::session;
    Result<void> bound = ipc::bind_command(dispatcher, "get_recent_projects", &get_recent_projects, app("app"));
    if (bound) bound = ipc::bind_command(dispatcher, "forget_recent_project", &forget_recent_project, app("app"),
                                         json<std::string>("path"));
    if (bound) bound = ipc::bind_command(dispatcher, "forget_missing_project", &forget_missing_project, app("app"),
                                         json<std::string>("projectId"));
    if (bound) bound = ipc::bind_command(dispatcher, "clear_recent_projects", &clear_recent_projects, app("app"));
    if (bound) bound = ipc::bind_command(dispatcher, "update_project_settings", &update_project_settings,
                                         app("appHandle"), session("state"), json<std::string>("name"),
                                         json<types::ProjectSettings>("settings"));
    if (bound) bound = ipc::bind_command(dispatcher, "update_project_name", &update_project_name, app("appHandle"),
                                         session("state"), json<std::string>("name"));
    if (bound) bound = ipc::bind_command(dispatcher, "rename_project_folder", &rename_project_folder,
                                         app("appHandle"), session("state"), json<std::string>("path"),
                                         json<std::string>("newName"));
    if (bound) bound = ipc::bind_command(dispatcher, "delete_project_to_trash", &delete_project_to_trash,
                                         app("appHandle"), session("state"), json<std::string>("path"));
    return bound;
}

}  // namespace tavik::commands::project
