#include "agent/tools/shell_exec.hpp"

#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/workspace_path.hpp"
#include "local_agent/detect.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::shell_exec::Args);

namespace tavik::commands::agent_tools::shell_exec {

namespace {

TavikError shell_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// "~", "~/x", "~//x" under the home folder; "~name" stays as written.
std::optional<std::filesystem::path> under_home(std::string_view text, const std::filesystem::path& home) {
    if (!text.starts_with('~')) return std::nullopt;
    if (text.size() > 1 && text[1] != '/' && text[1] != '\\') return std::nullopt;
    text.remove_prefix(1);
    while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
    return text.empty() ? home : home / std::string(text);
}

}  // namespace

std::chrono::seconds effective_timeout(std::optional<std::uint64_t> timeout_sec) {
    if (!timeout_sec) return std::chrono::seconds(120);
    if (*timeout_sec == 0) return std::chrono::seconds(1);
    if (*timeout_sec >= 300) return std::chrono::seconds(300);
    return std::chrono::seconds(*timeout_sec);
}

Result<std::filesystem::path> working_dir(const std::optional<std::string>& workdir,
                                          const std::optional<std::filesystem::path>& project_folder,
                                          const std::optional<std::filesystem::path>& home_folder) {
    const std::string_view given = workdir ? utils::trim_unicode_space(*workdir) : std::string_view();
    if (!given.empty()) {
        std::filesystem::path path(std::string{given});
        if (home_folder) {
            if (auto expanded = under_home(given, *home_folder)) path = *expanded;
        }
        if (!path.is_absolute()) {
            return std::unexpected(shell_rejected("workdir must be an absolute path: " + std::string(given)));
        }
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) {
            return std::unexpected(shell_rejected("workdir is not a folder: " + utils::lossy_utf8(path.string())));
        }
        return path;
    }
    if (project_folder) return *project_folder;
    if (home_folder) return *home_folder;
    return std::unexpected(shell_rejected("no working folder: pass an absolute workdir"));
}

Result<local_process::Prepared> shell_command(std::string command, const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        std::string_view rest(path);
        for (;;) {
            const std::size_t colon = rest.find(':');
            entries.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& folder_path : local_agent::detect::extra_bin_dirs()) {
        const std::string text = folder_path.string();
        if (text.find(':') != std::string::npos) {
            return std::unexpected(TavikError::internal("PATH: a folder holds the separator: " + text));
        }
        entries.push_back(text);
    }
    std::string search_path = utils::join(entries, ":");

    local_process::Prepared prepared;
    prepared.command.program = "/bin/bash";
    prepared.command.arguments = {"-c", std::move(command)};
    prepared.command.environment = local_process::child_env();
    std::erase_if(prepared.command.environment, [](const auto& pair) { return pair.first == "PATH"; });
    prepared.command.environment.emplace_back("PATH", std::move(search_path));
    prepared.options.clean_environment = true;
    prepared.options.working_dir = folder;
    return prepared;
}

std::string result_json(const local_process::Finished& finished, const std::filesystem::path& folder) {
    nlohmann::json out = {{"cancelled", finished.cancelled},
                          {"cwd", utils::lossy_utf8(folder.string())},
                          {"exit_code", finished.exit_code ? nlohmann::json(*finished.exit_code) : nlohmann::json()},
                          {"shell", "bash"},
                          {"stderr", finished.stderr_capture.text()},
                          {"stdout", finished.stdout_capture.text()},
                          {"stdout_truncated", finished.stdout_capture.dropped() > 0},
                          {"timed_out", finished.timed_out}};
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_failure(const local_process::Finished& finished) {
    return finished.timed_out || finished.cancelled || !finished.exit_code || *finished.exit_code != 0;
}

namespace {

ToolOutcome shell_error(std::string_view message) { return ToolOutcome{tool_result::error_json(message), true}; }

}  // namespace

runtime::Task<ToolOutcome> run_in(ToolCall call, const std::expected<local_process::Sandbox, std::string>& sandbox,
                                  local_process::RunnerTimes times) {
    auto read = json::from_text<Args>(call.args);
    if (!read) co_return shell_error("invalid args for run_shell: " + read.error().to_string());
    if (utils::trim_unicode_space(read->command).empty()) co_return shell_error("command is empty");

    std::optional<std::filesystem::path> project;
    if (call.state) {
        auto rooting = workspace_path::workspace_root(*call.state);
        auto root = co_await std::move(rooting);
        if (root) project = std::move(*root);
    }
    std::optional<std::filesystem::path> home;
    if (auto found = utils::home_dir()) home = std::move(*found);
    auto folder = working_dir(read->workdir, project, home);
    if (!folder) co_return shell_error(folder.error().to_string());
    auto prepared = shell_command(std::move(read->command), *folder);
    if (!prepared) co_return shell_error(prepared.error().to_string());
    if (project) prepared->command.environment.emplace_back("TAVIK_PROJECT_DIR", project->string());

    if (!sandbox) co_return shell_error(sandbox.error());
    auto wrapped = sandbox->wrap(std::move(*prepared), local_process::SandboxView{project, {}, {}});
    if (!wrapped) co_return shell_error(wrapped.error().to_string());

    if (call.ctx.tool_call_id && call.app != nullptr) call.ctx.progress(*call.app, "Running command", 0, 0);
    const ToolCtx ctx = call.ctx;
    auto running = local_process::run_to_end(std::move(*wrapped), effective_timeout(read->timeout_sec),
                                             [ctx] { return ctx.is_cancelled(); }, times);
    auto finished = co_await std::move(running);
    if (!finished) {
        co_return shell_error(TavikError::from_io(std::error_code(finished.error(), std::system_category())).to_string());
    }
    co_return ToolOutcome{result_json(*finished, *folder), is_failure(*finished)};
}

runtime::Task<ToolOutcome> run(ToolCall call) {
    auto running = run_in(std::move(call), local_process::Sandbox::shared());
    auto outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace tavik::commands::agent_tools::shell_exec
