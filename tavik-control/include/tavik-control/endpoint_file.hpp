#pragma once
// The two files through which the application and the command-line client
// meet, both in the application's data folder: "control-endpoint.json" (where
// the running control server listens, and its token) and "cli-control.json"
// (whether the user allows command-line control).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tavik-control/wire.hpp"

namespace tavik::control {

inline constexpr std::string_view kEndpointFileName = "control-endpoint.json";
inline constexpr std::string_view kPreferenceFileName = "cli-control.json";

// The application's data folder: $XDG_DATA_HOME/<id> (an absolute
// XDG_DATA_HOME), else $HOME/.local/share/<id>, where <id> is TAVIK_APP_ID
// when set and not empty, else "tavik". Neither created nor checked.
std::expected<std::filesystem::path, std::string> app_data_dir();

// Two-space indentation, keys in declaration order, no final newline.
std::expected<std::string, std::string> endpoint_text(const Endpoint& endpoint);

// The preference's file text, written the same way as the endpoint's.
std::expected<std::string, std::string> preference_text(const Preference& preference);
// Writes "cli-control.json" (through a partial file, synced, renamed).
std::expected<void, std::string> write_preference(const Preference& preference, const std::filesystem::path& data_dir);
// False for a missing, unreadable or damaged file.
bool control_enabled(const std::filesystem::path& data_dir);

}  // namespace tavik::control
