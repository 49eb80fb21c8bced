#pragma once
// The Python the agent's scripts run under: never the user's own, but `uv`
// in a runtime folder of the application's, which fetches a managed Python
// 3.12 and builds an environment of two pinned packages plus those the
// model asked for. Requested packages are checked before they reach `uv`'s
// command line, so that no item can pass as one of its options.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/tools/local_process.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::python_runtime {

inline constexpr std::size_t kMaxPackages = 20;
inline constexpr std::size_t kMaxPackageBytes = 200;
inline constexpr std::chrono::seconds kInstallLimit{900};

// <data folder>/agent-python: uv-cache, python, lib (on PYTHONPATH) and uv.
Result<std::filesystem::path> runtime_root();

// Nothing, or the message refusing the list.
std::optional<std::string> check_packages(const std::vector<std::string>& packages);
// The base requirements pinned when nothing is asked, by name otherwise,
// then the items trimmed.
std::vector<std::string> requirements(const std::vector<std::string>& packages);
// --no-config run --managed-python --python 3.12 --no-project, a --with pair
// per requirement, then `tail`.
std::vector<std::string> arguments(const std::vector<std::string>& packages, const std::vector<std::string>& tail);
// The command, not started: the environment without secrets, uv's folders
// in the runtime folder, PYTHONPATH its lib folder.
local_process::Prepared uv_run(const std::filesystem::path& uv, const std::filesystem::path& root,
                               const std::filesystem::path& folder, const std::vector<std::string>& packages,
                               const std::vector<std::string>& tail);

// The uv program, installed first when missing (the error text the caller
// wraps as "could not install the Python runtime: {}").
runtime::Task<std::expected<std::filesystem::path, std::string>> ensure_uv(std::filesystem::path root);

// The environment of `packages` built once with an empty program, in the
// sandbox `wrap` puts it in, within 900 s. AgentToolRejected "could not
// install {}: {}".
runtime::Task<Result<void>> install_packages(local_process::Prepared command, std::vector<std::string> packages,
                                             ToolCtx ctx);

}  // namespace tavik::commands::agent_tools::python_runtime
