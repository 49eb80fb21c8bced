// The runners of this build, joined to the routing table by the first
// dispatch. A tool family adds its runners here as it becomes part of the
// build.

#include <utility>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor_files.hpp"
#include "agent/tools/executor_model.hpp"
#include "agent/tools/python_exec.hpp"
#include "agent/tools/runners_media_web.hpp"
#include "agent/tools/shell_exec.hpp"
#include "utils/log.hpp"

namespace tavik::commands::agent_tools {

namespace {

void joined(std::string_view name, const Result<void>& done) {
    if (!done) log::error("agent_tools", "tool runner not joined", {{"tool", std::string(name)}, {"error", done.error().to_string()}});
}

void join(std::string name, ToolRunner runner) {
    auto done = join_routing_table(name, std::move(runner));
    joined(name, done);
}

runtime::Task<ToolOutcome> list_files_runner(ToolCall call) {
    auto running = executor::run_list_files(std::move(call.state), std::move(call.args));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> read_runner(ToolCall call) {
    auto running = executor::run_read(std::move(call.state), std::move(call.args));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> write_runner(ToolCall call) {
    auto running = executor::run_write(*call.app, std::move(call.state), std::move(call.args), call.staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> model_runner(ToolCall call) {
    auto running = executor::run_get_model(std::move(call.state), std::move(call.args));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

}  // namespace

void join_builtin_runners() {
    join("list_project_files", &list_files_runner);
    join("read_tavik_file", &read_runner);
    join("write_tavik_file", &write_runner);
    join("get_project_model", &model_runner);
    join_media_and_web_runners();
    join("run_shell", &shell_exec::run);
    join("execute_python", &python_exec::run);
}

}  // namespace tavik::commands::agent_tools
