#pragma once
// Personal project sync as the collaboration client meets it: its error
// form, the account check of a running listing, the flush seams the live
// session calls, and the listing of the account's synced personal projects
// (`list_personal_sync_projects`).

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "state/recent_projects.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project::personal_sync {

// ProjectRepository with the error's display text (or the message).
TavikError repository_error(const server::ServerError& error);
TavikError repository_error(std::string message);

// Fails with "Account or server changed while loading synced projects"
// once the captured account is no longer the signed-in one.
runtime::Task<std::expected<void, TavikError>> require_account(const server::TavikServerClient& client,
                                                               const server::AccountBearer& account);

// Every page of the account's synced personal projects, as recent-project
// entries; a server that repeats a cursor is refused rather than followed
// for ever.
runtime::Task<std::expected<std::vector<state::recent_projects::RecentProject>, TavikError>>
list_personal_sync_projects(std::string expected_account_id, std::shared_ptr<server::TavikServerClient> client);

// Downloads the account's synced personal project into a new folder of the
// managed projects folder; answers the folder's path.
runtime::Task<Result<std::string>> download_personal_sync_project(platform::AppHandle* app,
                                                                  std::shared_ptr<server::TavikServerClient> client,
                                                                  std::string project_id);

Result<void> register_personal_sync_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::personal_sync
