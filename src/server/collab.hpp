#pragma once
// The installation's device identity, shared by collaboration and update
// telemetry.

#include <string>

namespace tavik::server::collab {

// Computed once per process: the trimmed "device_id" file of the credential
// folder; when missing or empty a new random UUID (hyphenated), written
// there 0600; "local-device" while no credential folder is set.
std::string device_id();

}  // namespace tavik::server::collab
