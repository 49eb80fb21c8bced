// The project storage commands on the dispatcher.

#include "commands/project_storage.hpp"
#include "ipc/bind.hpp"
#include "persistence/storage/project_storage.hpp"
#include "server/client.hpp"

namespace tavik::commands::project_storage {

namespace arg = ipc::arg;

Result<void> register_project_storage_commands(ipc::CommandDispatcher& d) {
    const auto client = arg::state<server::TavikServerClient>("client");
    const auto expected = arg::json<std::string>("expectedProjectId");
    const auto rel_path = arg::json<std::string>("relPath");
    const auto name = arg::json<std::string>("name");
    Result<void> bound = ipc::bind_command(d, "project_storage_list", &project_storage_list, arg::session("state"), client);
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_upload", &project_storage_upload, arg::app("app"), arg::session("state"),
                                  client, expected, arg::json<std::vector<std::string>>("paths"),
                                  arg::optional<std::string>("folder"));
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_adopt", &project_storage_adopt, arg::app("app"), arg::session("state"),
                                  expected, rel_path, arg::optional<std::string>("displayName"));
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_download", &project_storage_download, arg::app("app"),
                                  arg::session("state"), client, rel_path);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_mkdir", &project_storage_mkdir, arg::session("state"), expected,
                                  rel_path);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_rename_file", &project_storage_rename_file, arg::session("state"),
                                  client, expected, rel_path, name);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_rename_folder", &project_storage_rename_folder,
                                  arg::session("state"), expected, rel_path, name);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_delete_folder", &project_storage_delete_folder,
                                  arg::session("state"), expected, rel_path);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_delete_file", &project_storage_delete_file, arg::session("state"),
                                  expected, rel_path);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_trash_remote", &project_storage_trash_remote, arg::session("state"),
                                  client, expected, rel_path);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_restore_remote", &project_storage_restore_remote,
                                  arg::session("state"), client, expected, rel_path);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_purge_remote", &project_storage_purge_remote, arg::session("state"),
                                  client, expected, rel_path);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_list_trash", &project_storage_list_trash, arg::session("state"),
                                  client, expected);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_read_doc", &project_storage_read_doc, arg::session("state"), name,
                                  expected);
    }
    if (bound) {
        bound = ipc::bind_command(d, "project_storage_write_doc", &project_storage_write_doc, arg::session("state"), name,
                                  arg::json<std::string>("content"), expected);
    }
    return bound;
}

}  // namespace tavik::commands::project_storage
