#pragma once
// The page's playlist and delivery package changes as IPC commands: each
// request is checked and made into one operation before any guard runs,
// sent as one commit, and the answered board must show what was asked.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "production_tracking/project_production_planning_validation.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project_production_planning {

template <class T = void>
using Checked = std::expected<T, std::string>;

using production_tracking::CreateDeliveryPackageRequest;
using production_tracking::CreatePlaylistRequest;
using production_tracking::UpdatePlaylistRequest;

// The commit bodies, or the request's first fault; nothing is sent for a fault.
Checked<nlohmann::json> playlist_create_body(const CreatePlaylistRequest& request);
Checked<nlohmann::json> playlist_update_body(const UpdatePlaylistRequest& request);
Checked<nlohmann::json> delivery_package_create_body(const CreateDeliveryPackageRequest& request);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_production_planning
