#pragma once
// The folder Claude Code keeps its profile in when the app runs it: its
// login lives there, so the folder is private to the user (0700, checked
// like every other private folder of the app) rather than left open.

#include <expected>
#include <filesystem>
#include <string>

namespace tavik::local_agent::claude {

// "claude-code" in the app's data folder, created when missing.
std::expected<std::filesystem::path, std::string> profile_dir();

}  // namespace tavik::local_agent::claude
