#pragma once
// The process entry's decision and the application's start-up sequence.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_definition.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik {

inline constexpr std::string_view DREAMINA_MCP_STDIO_ARG = "--dreamina-mcp-stdio";
inline constexpr std::string_view REMOVE_COMMAND_PATH_ARG = "--remove-command-path";
// Given by a WebDriver server that starts the application to drive it.
inline constexpr std::string_view AUTOMATION_ARG = "--automation";

// What the executable is in this process. Every argument is compared whole,
// the program path included; the stdio MCP mode wins over the other two.
enum class EntryMode { application, dreamina_mcp_stdio, remove_command_path };
EntryMode entry_mode(std::span<const std::string> args);

// Runs a one-shot mode: its status, its failure written to standard error.
int run_one_shot(EntryMode mode);

// Gives every command body built so far its slot in `dispatcher`; a body
// that cannot be bound is logged and its command keeps answering that it
// is not available yet.
void register_commands(ipc::CommandDispatcher& dispatcher);

// The start-up sequence of the application, then its event loop through
// `run_app`; answers the process's exit status.
int run(std::vector<std::string> args, platform::RunApp run_app);

}  // namespace tavik
