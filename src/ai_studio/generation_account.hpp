#pragma once
// The account a generation request for a server project belongs to: the
// signed-in account, provided the calling window has that server project
// open and the account did not change meanwhile.

#include <expected>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "server/client.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::ai_studio {

runtime::Task<std::expected<server::AccountBearer, std::string>> capture_generation_project_account(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session, const server::TavikServerClient& client,
    std::string server_project_id);

// Success while `account` is still the signed-in account on the same
// server deployment, else the generation request's account-changed text.
runtime::Task<std::expected<void, std::string>> require_generation_account_current(
    const server::TavikServerClient& client, const server::AccountBearer& account);

}  // namespace tavik::commands::ai_studio
