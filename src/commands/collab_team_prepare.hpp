#pragma once
// Making sure a team project has a registered local folder on this device,
// without opening it: the page opens the answered folder itself.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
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

// Records an owned team project's folder as ready for the account that
// fetched it (its server and user) under the owning team; the error's
// display text on failure.
runtime::Task<std::expected<void, std::string>> write_owned_team_link(std::filesystem::path folder,
                                                                     std::string project_id,
                                                                     std::string owning_team,
                                                                     const server::AccountBearer& bearer);

}  // namespace tavik::commands::collab
