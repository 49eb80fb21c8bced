#pragma once
// Team AI Studio workspace edits made while the server could not be reached
// wait on this device until a flush of the team project sends them. This is
// the flush's side: one call that sends whatever waits for the bearer's
// account and server and answers at most one failure code ("offline",
// "view-only", "conflict-retry" or a message), never an error. Nothing can
// wait yet on this device, so the call sends nothing and answers none.

#include <functional>
#include <optional>
#include <string>

#include "persistence/sync/project_sync_queue.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::commands::project_workspaces_team_offline {

runtime::Task<std::optional<std::string>> send_waiting_edits(platform::AppHandle& app,
                                                             const project::project_sync_queue::Repository& repository,
                                                             const server::TavikServerClient& client,
                                                             const server::AccountBearer& bearer, std::string team_id,
                                                             types::project_model::ProjectId project_id);

namespace testing {
// Every later call answers what `answer` gives (an empty function restores
// the ordinary answer); each call is counted.
void script_waiting_edits(std::function<std::optional<std::string>()> answer);
std::size_t waiting_edit_calls();
}  // namespace testing

}  // namespace tavik::commands::project_workspaces_team_offline
