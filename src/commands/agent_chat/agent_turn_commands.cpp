#include "commands/agent_chat/agent_turn_commands.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/video_time_call.hpp"
#include "control/external_sessions.hpp"
#include "creative_assets/creative_asset_spaces.hpp"
#include "ipc/bind.hpp"
#include "local_agent/external.hpp"
#include "local_agent/runtime.hpp"
#include "local_agent/steering.hpp"
#include "persistence/server/server_identity.hpp"
#include "platform/app_handle.hpp"
#include "production_tracking/active_project.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_native_tools.hpp"
#include "server/agent_turns.hpp"
#include "server/client.hpp"
#include "server/tool_result.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"
#include "agent/tools/web_tool_definitions.hpp"

namespace tavik::commands {

namespace chat_agent = tavik::server::agent;
namespace chat_turns = tavik::server::agent::turn;
using tavik::server::ServerError;
using tavik::server::TavikServerClient;

namespace {

using TurnClientRef = std::shared_ptr<TavikServerClient>;
using TurnSessionRef = std::shared_ptr<state::ProjectSession>;
using HostedTurnResult = std::expected<void, ServerError>;

// The body's outcome as the page reads it: the error kind's text, or the
// plain text of a step that fails before anything is sent.
using TurnAnswer = std::expected<void, std::string>;

runtime::Task<chat_agent::NativeToolRun> run_native_tool(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                                    std::string name, std::string arguments) {
    auto running = agent_tools::execute_tool(std::move(name), std::move(arguments), *app, std::move(state), false);
    agent_tools::ToolOutcome outcome = co_await std::move(running);
    co_return chat_agent::NativeToolRun{std::move(outcome.result), outcome.is_error};
}

runtime::Task<HostedTurnResult> submit_native_result(std::shared_ptr<const TavikServerClient> client, std::string session_id,
                                               std::string tool_call_id, std::string result, bool is_error) {
    auto submitting = tavik::server::tool_result::submit_tool_result(*client, std::move(session_id),
                                                                      std::move(tool_call_id), std::move(result),
                                                                      is_error);
    HostedTurnResult submitted = co_await std::move(submitting);
    co_return submitted;
}

runtime::Task<std::expected<bool, ServerError>> handle_native_with(std::shared_ptr<chat_agent::NativeToolContext> context,
                                                                   std::string payload,
                                                                   std::shared_ptr<std::set<std::string>> handled) {
    auto handling = chat_agent::handle_native_tool_call(*context, std::move(payload), *handled);
    std::expected<bool, ServerError> outcome = co_await std::move(handling);
    co_return outcome;
}

// Creative asset space scoping: the space's project id made canonical and
// the space checked, before anything is sent.
runtime::Task<TurnAnswer> scope_creative_asset_space(platform::AppHandle* app, const TavikServerClient& client,
                                                     TurnSessionRef session, chat_agent::AgentChatStreamRequest& request,
                                                     const tavik::server::AccountBearer& bearer) {
    if (!request.context || !request.context->creative_asset_space) co_return TurnAnswer();
    nlohmann::json& space = *request.context->creative_asset_space;
    std::optional<types::project_model::ProjectId> project_id;
    {
        auto current = co_await session->state().project.project_id.read();
        project_id = *current;
    }
    if (!project_id) co_return std::unexpected(std::string("Open a project before using its asset space"));
    auto ensuring = commands::project::ensure_server_project_id_inner(*app, session->state(), client, &bearer);
    Result<std::string> server_project_id = co_await std::move(ensuring);
    if (!server_project_id) co_return std::unexpected(server_project_id.error().to_string());
    const std::string local_id = project_id->to_string();
    const creative_assets::SpaceProjectScope scope{local_id, *server_project_id, &bearer};
    if (auto normalized = creative_assets::normalize_project_field(*app, space, scope); !normalized) {
        co_return std::unexpected(std::move(normalized.error()));
    }
    if (auto query = creative_assets::space_query(space); !query) co_return std::unexpected(std::move(query.error()));
    auto checking = production_tracking::require_same_active_project(session, *project_id);
    std::expected<void, std::string> same = co_await std::move(checking);
    if (!same) co_return std::unexpected(std::move(same.error()));
    co_return TurnAnswer();
}

local_agent::ExternalPort external_port(platform::AppHandle* app) {
    local_agent::ExternalPort port;
    if (app == nullptr) {
        port.attach = [](const std::string&, const local_agent::ExternalRoute&,
                         const std::string&) -> std::optional<runtime::OneShotReceiver<std::string>> {
            return std::nullopt;
        };
        port.stopped = [](const std::string&) {};
        return port;
    }
    port.attach = [app](const std::string& cli_session, const local_agent::ExternalRoute& route,
                        const std::string& chat_session) -> std::optional<runtime::OneShotReceiver<std::string>> {
        return control::sessions::attach(*app, cli_session, control::Route{route.endpoint, route.briefing},
                                         chat_session);
    };
    port.stopped = [app](const std::string& cli_session) { control::sessions::stopped(*app, cli_session); };
    if (auto sessions = app->managed().get<control::ExternalSessions>()) {
        port.refuse = [sessions](const std::string& cli_session, const std::string& text) {
            sessions->refuse(cli_session, text);
        };
    }
    return port;
}

runtime::Task<TurnAnswer> run_turn_body(platform::AppHandle* app, TurnClientRef client, TurnSessionRef session,
                                        chat_agent::AgentChatStreamRequest request) {
    complete_client_tool_definitions(app, request);
    const std::string model = request.model.value_or(std::string());
    auto state = session->shared_state();
    if (model.size() >= 10 && model.starts_with("external:")) {
        auto running = local_agent::run_external_turn(app, *client, state, model.substr(9), std::move(request),
                                                      external_port(app));
        HostedTurnResult ran = co_await std::move(running);
        if (!ran) co_return std::unexpected(ran.error().to_string());
        co_return TurnAnswer();
    }
    if (const auto provider = local_agent::parse_model_id(model)) {
        auto running = local_agent::run_local_turn(app, *client, state, provider->provider, std::move(request));
        HostedTurnResult ran = co_await std::move(running);
        if (!ran) co_return std::unexpected(ran.error().to_string());
        co_return TurnAnswer();
    }

    auto capturing = client->capture_account_bearer("en");
    std::expected<tavik::server::AccountBearer, ServerError> bearer = co_await std::move(capturing);
    if (!bearer) co_return std::unexpected(bearer.error().to_string());
    auto scoping = scope_creative_asset_space(app, *client, session, request, *bearer);
    TurnAnswer scoped = co_await std::move(scoping);
    if (!scoped) co_return scoped;

    chat_agent::HostedTurnOptions options;
    options.hooks = hosted_stream_hooks(app, client, state, request);
    options.register_steering = [](const chat_agent::AgentChatStreamRequest& turn_request,
                                   const std::string& window_label,
                                   const tavik::server::AccountBearer& account) -> std::shared_ptr<void> {
        auto registered = local_agent::steering::register_turn(turn_request, window_label, account);
        if (!registered) return nullptr;
        return std::make_shared<local_agent::steering::Registration>(std::move(*registered));
    };
    auto streaming = chat_agent::agent_chat_stream(app, *client, std::move(request), std::move(*bearer), std::move(options));
    HostedTurnResult streamed = co_await std::move(streaming);
    if (!streamed) co_return std::unexpected(streamed.error().to_string());
    co_return TurnAnswer();
}

runtime::Task<TurnAnswer> agent_chat_stream_cmd(platform::AppHandle* app, ipc::CallingWindow window, TurnClientRef client,
                                                TurnSessionRef session, chat_agent::AgentChatStreamRequest request) {
    std::optional<chat_turns::AgentTurnGuard> guard =
        chat_turns::try_claim_agent_turn(request.session_id, request.assistant_message_id);
    if (!guard) co_return std::unexpected(std::string("agent_turn_busy"));
    chat_turns::bind_turn_window(*guard, window.label);
    auto body = run_turn_body(app, std::move(client), std::move(session), std::move(request));
    auto scoped = guard->scope(std::move(body));
    TurnAnswer answer = co_await std::move(scoped);
    co_return answer;
}

// A local turn's steering inbox collects the assistant's text deltas; only
// payloads that can be one are read.
void observe_chunk_for_steering(const std::optional<std::string>& message_id, std::string_view payload) {
    if (!message_id || payload.find("\"text_delta\"") == std::string_view::npos) return;
    auto value = json::parse_value(payload);
    if (!value) return;
    local_agent::steering::observe(*message_id, *value);
}

void agent_cancel_stream_cmd(std::optional<std::string> assistant_message_id) {
    chat_turns::request_stream_cancel(assistant_message_id);
}

std::vector<chat_turns::ActiveAgentTurn> agent_active_turns_cmd(ipc::CallingWindow window) {
    return chat_turns::active_agent_turns(window.label);
}

}  // namespace

void complete_client_tool_definitions(platform::AppHandle*, chat_agent::AgentChatStreamRequest& request) {
    if (!request.client_tools) return;
    // The connectors' definitions come from the MCP connector module once it
    // offers them; none are offered yet.
    std::vector<mcp_connector::ConnectorTool> definitions;
    for (auto& web : agent_tools::web::tool_definitions()) {
        const auto& names = *request.client_tools;
        if (std::find(names.begin(), names.end(), web.name) != names.end()) definitions.push_back(std::move(web));
    }
    request.client_tool_definitions = std::move(definitions);
}

runtime::Task<std::string> payload_from_timecodes(std::shared_ptr<state::app::AppState> state, std::string payload) {
    auto value = json::parse_value(payload);
    if (!value || !value->is_object()) co_return payload;
    const auto type = value->find("type");
    const auto id = value->find("id");
    const auto name = value->find("name");
    if (type == value->end() || !type->is_string() || type->get_ref<const std::string&>() != "tool_call" ||
        id == value->end() || !id->is_string() || name == value->end() || !name->is_string()) {
        co_return payload;
    }
    const auto arguments = value->find("arguments");
    const bool as_text = arguments != value->end() && arguments->is_string();
    std::string argument_text;
    if (as_text) {
        argument_text = arguments->get<std::string>();
    } else if (arguments != value->end()) {
        auto written = json::to_text(*arguments);
        if (!written) co_return payload;
        argument_text = std::move(*written);
    } else {
        co_return payload;
    }
    const std::string before = argument_text;
    auto converting = agent_tools::video_time::tool_call_from_timecodes(std::move(state), id->get<std::string>(),
                                                                       name->get<std::string>(), std::move(argument_text));
    std::string converted = co_await std::move(converting);
    if (converted == before) co_return payload;
    if (as_text) {
        (*value)["arguments"] = converted;
    } else {
        auto parsed = json::parse_value(converted);
        if (!parsed) co_return payload;
        (*value)["arguments"] = std::move(*parsed);
    }
    auto rewritten = json::to_text(*value);
    if (!rewritten) co_return payload;
    co_return std::move(*rewritten);
}

chat_agent::StreamHooks hosted_stream_hooks(platform::AppHandle* app, std::shared_ptr<const TavikServerClient> client,
                                       std::shared_ptr<state::app::AppState> state,
                                       const chat_agent::AgentChatStreamRequest& request) {
    auto context = std::make_shared<chat_agent::NativeToolContext>();
    context->session_id = request.session_id;
    for (const auto& definition : request.client_tool_definitions) context->offered.push_back(definition.name);
    context->run = [app, state](std::string name, std::string arguments) {
        return run_native_tool(app, state, std::move(name), std::move(arguments));
    };
    context->submit = [client](std::string session_id, std::string tool_call_id, std::string result, bool is_error) {
        return submit_native_result(client, std::move(session_id), std::move(tool_call_id), std::move(result),
                                    is_error);
    };
    context->chunk = [app](std::string payload) { chat_agent::emit_chunk(app, std::move(payload)); };

    chat_agent::StreamHooks hooks;
    hooks.rewrite = [state](std::string payload) { return payload_from_timecodes(state, std::move(payload)); };
    hooks.native = [context](std::string payload, std::shared_ptr<std::set<std::string>> handled) {
        return handle_native_with(context, std::move(payload), std::move(handled));
    };
    return hooks;
}

Result<void> register_agent_turn_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    chat_agent::set_chunk_observer(&observe_chunk_for_steering);
    if (auto bound = ipc::bind_command(dispatcher, "agent_chat_stream", &agent_chat_stream_cmd, ipc::arg::app("app"),
                                       ipc::arg::window("window"),
                                       ipc::arg::state<TavikServerClient>("client"), ipc::arg::session("state"),
                                       json<chat_agent::AgentChatStreamRequest>("request"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "agent_cancel_stream", &agent_cancel_stream_cmd,
                                       ipc::arg::optional<std::string>("assistantMessageId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "agent_active_turns", &agent_active_turns_cmd, ipc::arg::window("window"));
}

}  // namespace tavik::commands
