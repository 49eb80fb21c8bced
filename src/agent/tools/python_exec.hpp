#pragma once
// `execute_python`: a script the model wrote, run under the application's
// managed Python in a fresh run folder, in the command sandbox, with read
// access to the media files the call names and a loopback bridge through
// which it may call the agent's other tools while it runs. The answer is
// its exit status, its captured output, the files it left in its run
// folder and how many tools it called.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/local_process.hpp"
#include "agent/tools/local_process_sandbox.hpp"
#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::python_exec {

inline constexpr std::size_t kMaxMedia = 20;
inline constexpr std::size_t kMaxListedFiles = 50;

struct Args {
    std::string code;
    std::optional<std::uint64_t> timeout_sec;
    std::vector<std::string> media;
    std::vector<std::string> packages;
};

struct Outcome {
    local_process::Finished run;
    std::uint64_t tool_calls = 0;
    std::filesystem::path run_dir;
    std::vector<std::string> files;

    std::string to_json() const;
    bool is_failure() const;
};

// Absent: 300 s; 0: 1 s; 300 or more: 300 s.
std::chrono::seconds effective_timeout(std::optional<std::uint64_t> timeout_sec);

// <cache>/agent-python-runs/<%Y%m%d-%H%M%S>-<4 hex of a UUID>, made anew.
Result<std::filesystem::path> new_run_dir(const std::filesystem::path& cache);
// Up to 50 entry names other than script.py and inputs.json, sorted.
std::vector<std::string> list_files(const std::filesystem::path& run_dir);

runtime::Task<Result<Outcome>> execute(ToolCall call, Args args,
                                       const std::expected<local_process::Sandbox, std::string>& sandbox);

// The tool runner, in this process's sandbox.
runtime::Task<ToolOutcome> run(ToolCall call);
runtime::Task<ToolOutcome> run_in(ToolCall call, const std::expected<local_process::Sandbox, std::string>& sandbox);

}  // namespace tavik::commands::agent_tools::python_exec

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::python_exec::Args>
    : tavik::json::Record<tavik::commands::agent_tools::python_exec::Args, "Args", tavik::json::strict> {
    using R = tavik::commands::agent_tools::python_exec::Args;
    static constexpr auto fields = std::tuple{field<"code">(&R::code),
                                              field<"timeout_sec">(&R::timeout_sec).skip_if_absent(),
                                              field<"media">(&R::media).with_default(),
                                              field<"packages">(&R::packages).with_default()};
};
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::python_exec::Args);
