#include "commands/creative_assets/personal_asset_library.hpp"

#include "creative_assets/personal_asset_library.hpp"
#include "ipc/bind.hpp"

namespace tavik::commands::personal_asset_library {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto app = ipc::arg::app("app");
    const auto session = ipc::arg::session("state");
    if (auto bound = ipc::bind_command(dispatcher, "personal_asset_library_list", &personal_asset_library_list, app,
                                       session, json<std::string>("expectedProjectId"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "personal_asset_library_folder_create",
                                       &personal_asset_library_folder_create, app, session,
                                       json<CreateAssetLibraryFolderRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "personal_asset_library_folder_rename",
                                       &personal_asset_library_folder_rename, app, session,
                                       json<RenameAssetLibraryFolderRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "personal_asset_library_folder_delete",
                                       &personal_asset_library_folder_delete, app, session,
                                       json<DeleteAssetLibraryFolderRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "personal_asset_library_asset_move",
                                       &personal_asset_library_asset_move, app, session,
                                       json<MoveAssetLibraryAssetRequest>("request"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "personal_asset_library_asset_rename", &personal_asset_library_asset_rename,
                             app, session, json<RenameAssetLibraryAssetRequest>("request"));
}

}  // namespace tavik::commands::personal_asset_library
