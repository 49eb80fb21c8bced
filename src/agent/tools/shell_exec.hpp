#pragma once
// `run_shell`: one shell command line run on the user's machine, its exit
// status and captured output handed back to the model. The line goes to
// /bin/bash -c exactly as written, in the project's folder unless the call
// names another, with the application's environment minus its secrets;
// the local process runner supervises it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/local_process.hpp"
#include "agent/tools/local_process_sandbox.hpp"
#include "base/error.hpp"
#include "utils/child_process.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::shell_exec {

struct Args {
    std::string command;
    std::optional<std::string> workdir;
    std::optional<std::uint64_t> timeout_sec;
};

// Absent: 120 s; 0: 1 s; 300 or more: 300 s.
std::chrono::seconds effective_timeout(std::optional<std::uint64_t> timeout_sec);

// The folder to run in: `workdir` ("~" and "~/…" under the home folder),
// else the project's folder, else the home folder. AgentToolRejected
// "workdir must be an absolute path: {}", "workdir is not a folder: {}",
// "no working folder: pass an absolute workdir".
Result<std::filesystem::path> working_dir(const std::optional<std::string>& workdir,
                                          const std::optional<std::filesystem::path>& project_folder,
                                          const std::optional<std::filesystem::path>& home_folder);

// /bin/bash -c `command` in `folder`, the environment cleaned of secrets and
// PATH set to the application's PATH followed by the agents' program
// folders. Internal "PATH: {}" when a folder holds ":".
Result<local_process::Prepared> shell_command(std::string command, const std::filesystem::path& folder);

// The eight-key result object, keys sorted.
std::string result_json(const local_process::Finished& finished, const std::filesystem::path& folder);

// Only a command that exited 0 succeeds.
bool is_failure(const local_process::Finished& finished);

// The tool runner, in this process's sandbox.
runtime::Task<ToolOutcome> run(ToolCall call);
// The same in a sandbox of the caller's (or none: every call refuses).
runtime::Task<ToolOutcome> run_in(ToolCall call, const std::expected<local_process::Sandbox, std::string>& sandbox,
                                  local_process::RunnerTimes times = {});

}  // namespace tavik::commands::agent_tools::shell_exec

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::shell_exec::Args>
    : tavik::json::Record<tavik::commands::agent_tools::shell_exec::Args, "Args", tavik::json::strict> {
    using R = tavik::commands::agent_tools::shell_exec::Args;
    static constexpr auto fields = std::tuple{field<"command">(&R::command),
                                              field<"workdir">(&R::workdir).skip_if_absent(),
                                              field<"timeout_sec">(&R::timeout_sec).skip_if_absent()};
};
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::shell_exec::Args);
