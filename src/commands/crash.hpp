#pragma once
// The page's view of crash markers: fetch one, then acknowledge or
// quarantine it by its incident id.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::crash {

std::expected<std::optional<nlohmann::json>, std::string> take_crash_marker();
void ack_crash_marker(const std::string& incident_id);
std::expected<void, std::string> quarantine_crash_marker(const std::string& incident_id);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::crash
