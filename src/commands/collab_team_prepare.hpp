#pragma once
// Making sure a team project has a registered local folder on this device,
// without opening it: the page opens the answered folder itself.

#include <expected>
#include <memory>
#include <string>

#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::collab {

// The folder of project `project_id` of team `team_id`, reused when the
// catalogue knows it for the signed-in account, else made from the
// server's bootstrap or shared canvas and registered. Runs alone under the
// project-creation gate; a new folder that is not yet registered is
// removed when a later step fails.
runtime::Task<std::expected<std::string, std::string>> prepare_shared_project(
    platform::AppHandle* app, std::shared_ptr<server::TavikServerClient> client, std::string project_id,
    std::string name, std::string team_id);

}  // namespace tavik::commands::collab
