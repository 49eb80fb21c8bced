#pragma once
// The folder Claude Code keeps its profile in when the app runs it: its
// login lives there, so the folder is private to the user (0700, checked
// like every other private folder of the app) rather than left open.

#include <expected>
#include <filesystem>
#include <string>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::local_agent::claude {

// "claude-code" in the app's instance data folder, created with its parents
// when missing. The data folder's own error text comes back unchanged;
// "Claude Code profile: …" when the profile folder cannot be made or is
// not private. `app` may be null.
std::expected<std::filesystem::path, std::string> profile_dir(platform::AppHandle* app = nullptr);

}  // namespace tavik::local_agent::claude
