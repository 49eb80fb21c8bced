#pragma once
// Team production board edits made while the server could not be reached
// wait on this device until a flush of the team project sends them, in the
// order they were made. This is the flush's side: one call that answers at
// most one failure code ("offline", "view-only", the text of a stop) and the
// newest board the server answered, never an error. Nothing can wait yet on
// this device, so the call sends nothing and answers none.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::commands::project_production_offline {

struct WaitingEditsSent {
    std::optional<std::string> failure;
    std::optional<nlohmann::json> latest_board;
};

runtime::Task<WaitingEditsSent> send_waiting_edits(const server::TavikServerClient& client,
                                                   const server::AccountBearer& bearer,
                                                   types::project_model::ProjectId project_id);

namespace testing {
// Every later call answers what `answer` gives (an empty function restores
// the ordinary answer); each call is counted.
void script_waiting_edits(std::function<std::optional<std::string>()> answer);
std::size_t waiting_edit_calls();
}  // namespace testing

}  // namespace tavik::commands::project_production_offline
