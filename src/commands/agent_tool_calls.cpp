#include "commands/agent_tool_calls.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/client_tool.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "local_agent/mcp_cards.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/tool_result.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::agent_tools {

namespace {

using ClientRef = std::shared_ptr<server::TavikServerClient>;
using SessionRef = std::shared_ptr<state::ProjectSession>;

runtime::Task<Result<ClientToolExecutionResult>> agent_execute_client_tool(platform::AppHandle* app,
                                                                           SessionRef session, ClientRef client,
                                                                           std::string session_id,
                                                                           std::string tool_call_id,
                                                                           std::string name,
                                                                           nlohmann::json arguments) {
    auto running = execute_client_tool_inner(*app, session->shared_state(), std::move(client),
                                             std::move(session_id), std::move(tool_call_id), std::move(name),
                                             std::move(arguments));
    auto answer = co_await std::move(running);
    co_return answer;
}

runtime::Task<Result<void>> agent_submit_tool_result(ClientRef client, std::string session_id,
                                                     std::string tool_call_id, std::string result, bool is_error) {
    auto submitting = server::tool_result::submit_tool_result(*client, std::move(session_id),
                                                              std::move(tool_call_id), std::move(result), is_error);
    auto submitted = co_await std::move(submitting);
    if (!submitted) co_return std::unexpected(TavikError::internal("submit_tool_result: " + submitted.error().to_string()));
    co_return Result<void>{};
}

}  // namespace

void agent_cancel_tool(std::string tool_call_id) { request_cancel(std::move(tool_call_id)); }

bool agent_tool_waits_for_user(std::string tool_call_id) { return local_agent::mcp::waits_for_user(tool_call_id); }

Result<void> register_tool_call_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto client = ipc::arg::state<server::TavikServerClient>("serverClient");
    ipc::FirstBindFailure each;
    for (std::string_view name : {"agent_execute_client_tool", "agent_execute_client_tool_cmd"}) {
        each(ipc::bind_command(dispatcher, name, &agent_execute_client_tool, ipc::arg::app("app"),
                               ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("server"),
                               json<std::string>("sessionId"), json<std::string>("toolCallId"),
                               json<std::string>("name"), json<nlohmann::json>("arguments")));
    }
    each(ipc::bind_command(dispatcher, "agent_submit_tool_result", &agent_submit_tool_result, client,
                           json<std::string>("sessionId"), json<std::string>("toolCallId"),
                           json<std::string>("result"), json<bool>("isError")));
    each(ipc::bind_command(dispatcher, "agent_cancel_tool", &agent_cancel_tool, json<std::string>("toolCallId")));
    each(ipc::bind_command(dispatcher, "agent_tool_waits_for_user", &agent_tool_waits_for_user,
                           json<std::string>("toolCallId")));
    return each.result();
}

}  // namespace tavik::commands::agent_tools
