#include "commands/crash.hpp"

#include <nlohmann/json.hpp>

#include "crash_marker/markers.hpp"
#include "ipc/bind.hpp"

namespace tavik::commands::crash {

std::expected<std::optional<nlohmann::json>, std::string> take_crash_marker() {
    return crash_marker::take_marker();
}

void ack_crash_marker(const std::string& incident_id) { crash_marker::acknowledge_marker(incident_id); }

std::expected<void, std::string> quarantine_crash_marker(const std::string& incident_id) {
    return crash_marker::quarantine_marker(incident_id);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "take_crash_marker", &take_crash_marker); !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "ack_crash_marker", &ack_crash_marker,
                                       ipc::arg::json<std::string>("incidentId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "quarantine_crash_marker", &quarantine_crash_marker,
                             ipc::arg::json<std::string>("incidentId"));
}

}  // namespace tavik::commands::crash
