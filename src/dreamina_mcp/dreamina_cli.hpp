#pragma once
// The one place that runs the Dreamina command-line tool. Every operation
// passes its command words and time limit; the runner adds the fixed
// leading arguments, the account profile and the state folder, caps both
// output streams and turns the reply into a value or one message.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tavik::dreamina {

// TAVIK_DREAMINA_CLI when it names a regular file, then "dreamina-canvas"
// along PATH, ~/.local/bin, ~/bin and /usr/local/bin, then the newest
// managed install.
std::optional<std::filesystem::path> find_binary();

// TAVIK_DREAMINA_STATE_DIR unchanged when set, else the managed "state".
std::optional<std::filesystem::path> profile_state_dir();

// Each stream is read to 2 MiB and one byte; more than 2 MiB is refused.
inline constexpr std::size_t kCliStreamLimit = 2 * 1024 * 1024;

runtime::Task<std::expected<std::string, std::string>> cli_output(std::vector<std::string> arguments,
                                                                  std::chrono::seconds time_limit);
runtime::Task<std::expected<nlohmann::json, std::string>> run_cli(std::vector<std::string> arguments,
                                                                  std::chrono::seconds time_limit);

// The "version" reply's data, when the tool is the global distribution.
runtime::Task<std::expected<nlohmann::json, std::string>> global_version();

}  // namespace tavik::dreamina
