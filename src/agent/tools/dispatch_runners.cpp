// The runners of this build, joined to the routing table by the first
// dispatch. A tool family adds its runners here as it becomes part of the
// build.

#include <utility>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/domain_ops/caption_style.hpp"
#include "agent/tools/domain_ops/keyframe_tool.hpp"
#include "agent/tools/edit_command_reference.hpp"
#include "agent/tools/edit_timeline.hpp"
#include "agent/tools/executor_files.hpp"
#include "agent/tools/executor_model.hpp"
#include "agent/tools/local_documents.hpp"
#include "agent/tools/project_export.hpp"
#include "agent/tools/project_files.hpp"
#include "agent/tools/project_save.hpp"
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

runtime::Task<ToolOutcome> project_files_runner(ToolCall call) {
    auto running = project_files::execute(*call.app, std::move(call.state), std::move(call.name),
                                          std::move(call.args), call.staged_apply);
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> model_runner(ToolCall call) {
    auto running = executor::run_get_model(std::move(call.state), std::move(call.args));
    ToolOutcome outcome = co_await std::move(running);
    co_return outcome;
}

runtime::Task<ToolOutcome> save_runner(ToolCall call) {
    if (call.app == nullptr || !call.state) co_return ToolOutcome{project_save::failure("no project open").text, true};
    auto running = project_save::execute(*call.app, std::move(call.state), std::move(call.args));
    executor_media::ToolResult result = co_await std::move(running);
    co_return ToolOutcome{std::move(result.text), result.is_error};
}

runtime::Task<ToolOutcome> export_runner(ToolCall call) {
    auto running = project_export::execute(std::move(call.name), std::move(call.args), call.app,
                                           std::move(call.state), std::move(call.ctx));
    executor_media::ToolResult result = co_await std::move(running);
    co_return ToolOutcome{std::move(result.text), result.is_error};
}

}  // namespace

void join_builtin_runners() {
    join("list_project_files", &list_files_runner);
    join("read_tavik_file", &read_runner);
    join("write_tavik_file", &write_runner);
    join("get_project_model", &model_runner);
    for (std::string_view name : project_files::kStagedTools) join(std::string(name), &project_files_runner);
    for (std::string_view name : project_files::kReadOnlyTools) join(std::string(name), &project_files_runner);
    join("save_project_file_as_pdf", &project_files_runner);
    join_media_and_web_runners();
    join("run_shell", &shell_exec::run);
    join("execute_python", &python_exec::run);
    join("edit_command_reference", &edit_reference::run);
    join("edit_timeline", &edit_timeline::execute);
    join("set_caption_style", &domain_ops::caption_style::run);
    join("set_clip_keyframes", &domain_ops::keyframe::run);
    join("save_project", &save_runner);
    join("export_sequence", &export_runner);
    join("get_export_status", &export_runner);
    join("list_local_documents", &local_documents::run_list);
    join("read_local_document", &local_documents::run_read);
    join("create_local_document", &local_documents::run_create);
    join("edit_local_document", &local_documents::run_edit);
}

}  // namespace tavik::commands::agent_tools
