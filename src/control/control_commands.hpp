#pragma once
// The page's commands of command-line control: the switch, the replies of a
// project window to a turn request and to a card answer, and the skill pack
// installer's terminal.

#include <optional>
#include <string>

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}

namespace tavik::control {

void external_agent_turn_refused(platform::AppHandle* app, const std::string& session_id, const std::string& reason);
void external_card_answered(platform::AppHandle* app, const std::string& reply_id,
                            const std::optional<std::string>& error);
bool get_cli_control_enabled(platform::AppHandle* app);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::control
