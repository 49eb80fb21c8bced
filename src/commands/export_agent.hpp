#pragma once
// Helpers of the agent's export front-end that stand beside the export
// commands: the output folder made before a job is queued, and the refusal
// the agent reads as "Agent tool rejected: …".

#include <expected>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace tavik::commands::export_agent {

// Creates the output path's parent folder and any missing folders above it;
// a path without a parent (a bare name, the root) creates nothing. Folders
// already made stay when a deeper one fails.
std::expected<void, TavikError> ensure_output_dir(const std::filesystem::path& output_path);

// AgentToolRejected carrying `message`.
TavikError rejected(std::string message);

}  // namespace tavik::commands::export_agent
