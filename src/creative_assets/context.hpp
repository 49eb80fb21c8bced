#pragma once
// What a creative-asset or prompt-asset request is made for: the window's
// project as the page expects it, the project's id on the server and the
// account captured for the request.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "production_tracking/active_project.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::creative_assets {

struct Context {
    production_tracking::ProjectId project_id;
    std::string server_project_id;
    server::AccountBearer account;
};

// Checks the project, captures the account, checks the project, links the
// project on the server when needed, checks the project again and then the
// account; the first failure's text.
runtime::Task<std::expected<Context, std::string>> context(platform::AppHandle* app,
                                                           std::shared_ptr<state::ProjectSession> session,
                                                           std::string expected_project_id,
                                                           std::shared_ptr<server::TavikServerClient> client);

// One creative-asset call (`path` after /v0/creative-assets) with the
// context's account, then the check that the window still shows the
// project: an answer for a project the window left never reaches the page,
// although a change the server made stays made.
runtime::Task<std::expected<nlohmann::json, std::string>> send_in_context(
    std::shared_ptr<state::ProjectSession> session, const server::TavikServerClient& client, const Context& context,
    std::string method, std::string path, std::optional<nlohmann::json> body);

// The project's server id: its own id when the catalogue records it as a
// team's, else the id of its link on the server (made when missing, for the
// project open in `session`).
runtime::Task<std::expected<std::string, std::string>> resolve_server_project_id(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, production_tracking::ProjectId project_id);

}  // namespace tavik::commands::creative_assets
