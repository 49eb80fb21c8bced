// The per-turn endpoint's JSON-RPC: one message per POST, tools only.

#include <fmt/format.h>

#include <utility>

#include "local_agent/mcp.hpp"
#include "local_agent/mcp_args_hint.hpp"
#include "local_agent/mcp_pages.hpp"
#include "local_agent/mcp_registry.hpp"
#include "local_agent/mcp_result.hpp"
#include "server/agent_chat_events.hpp"
#include "server/http_client.hpp"
#include "utils/debug_quote.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::mcp {

namespace {

std::string compact_mcp_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct McpHooksSlot {
    std::mutex mutex;
    TurnToolRoad road;
    CallHooks hooks;
};

McpHooksSlot& mcp_hooks_slot() {
    static McpHooksSlot slot;
    return slot;
}

TurnToolRoad installed_road() {
    auto& slot = mcp_hooks_slot();
    std::lock_guard lock(slot.mutex);
    return slot.road;
}

CallHooks installed_hooks() {
    auto& slot = mcp_hooks_slot();
    std::lock_guard lock(slot.mutex);
    return slot.hooks;
}

// The call id: Claude Code's tool-use id when that member exists (a string
// only), else the caller's `callId`, else a fresh one.
std::string call_id_of(const nlohmann::json& params) {
    static const nlohmann::json::json_pointer tool_use("/_meta/claudecode/toolUseId");
    static const nlohmann::json::json_pointer call("/_meta/callId");
    if (params.is_object() && params.contains(tool_use)) {
        const auto& id = params[tool_use];
        if (id.is_string()) return id.get<std::string>();
    } else if (params.is_object() && params.contains(call) && params[call].is_string()) {
        return params[call].get<std::string>();
    }
    return "local-" + utils::Uuid::v4().to_string();
}

nlohmann::json chunk_object(std::string_view type, const std::string& id, const std::string& name) {
    nlohmann::json out = nlohmann::json::object();
    out["type"] = std::string(type);
    out["id"] = id;
    out["name"] = name;
    return out;
}

// The server road: the turn's server tool handler runs the tool.
nlohmann::json server_road(const TurnToolCall& call) {
    const TurnRoute& route = call.route;
    {
        // The copied route's application handle is only good while the turn
        // lives (the quit ends every turn before the handle goes).
        std::lock_guard lock(call.state->mutex);
        if (call.state->route) {
            server::agent::emit_chunk_for(
                route.app, route.message_id,
                compact_mcp_json(chunk_object("tool_use_start", call.card_id, call.tool.name)));
        }
    }
    ToolOutcome outcome;
    if (route.server_tool && *route.server_tool) {
        outcome = (*route.server_tool)(call.tool.name, call.arguments);
    } else {
        outcome = {error_object("server tools are unavailable for this turn"), true};
    }
    const bool failed = server_tool_failed(outcome.text, outcome.is_error);

    nlohmann::json complete = chunk_object("tool_use_complete", call.card_id, call.tool.name);
    complete["arguments"] = call.arguments;
    complete["is_error"] = failed;
    if (failed) {
        complete["result"] = json_or_string(outcome.text);
    } else if (call.tool.name == "create_creative_asset" || call.tool.name == "create_creative_asset_appearance") {
        const nlohmann::json reply = nlohmann::json::parse(outcome.text, nullptr, false);
        if (reply.is_object() && reply.contains("asset_id") && reply["asset_id"].is_string() &&
            reply.contains("name") && reply["name"].is_string()) {
            nlohmann::json asset = nlohmann::json::object();
            asset["asset_id"] = reply["asset_id"];
            asset["name"] = reply["name"];
            asset["appearance_id"] = reply.contains("appearance_id") ? reply["appearance_id"] : nlohmann::json();
            if (reply.contains("generation_model") && reply["generation_model"].is_string()) {
                asset["generation_model"] = reply["generation_model"];
            }
            complete["result"] = std::move(asset);
        }
    }
    nlohmann::json record = call_record(call.card_id, call.tool.name, call.arguments, outcome.text, failed);
    {
        std::lock_guard lock(call.state->mutex);
        if (call.state->route) {
            call.state->recorded_calls.push_back(std::move(record));
            server::agent::emit_chunk_for(route.app, route.message_id, compact_mcp_json(complete));
        }
    }
    return result::tool_result(std::move(outcome.text), failed, route.post_frames.get());
}

// Until the application's roads are installed: server tools run, every
// other tool is answered as unavailable (never half-run).
nlohmann::json builtin_road(const TurnToolCall& call) {
    if (call.tool.executor == "server") return server_road(call);
    return tool_result(error_object("tool is not available in this build: " + call.tool.name), true);
}

}  // namespace

void set_turn_tool_road(TurnToolRoad road) {
    auto& slot = mcp_hooks_slot();
    std::lock_guard lock(slot.mutex);
    slot.road = std::move(road);
}

void set_call_hooks(CallHooks hooks) {
    auto& slot = mcp_hooks_slot();
    std::lock_guard lock(slot.mutex);
    slot.hooks = std::move(hooks);
}

nlohmann::json default_server_road(const TurnToolCall& call) { return server_road(call); }

std::vector<nlohmann::json> list_tools(const SharedState& state) {
    std::lock_guard lock(state->mutex);
    std::vector<nlohmann::json> out;
    if (!state->route) return out;
    for (const auto& tool : state->route->tools) {
        nlohmann::json descriptor = nlohmann::json::object();
        descriptor["name"] = tool.name;
        descriptor["description"] = tool.description;
        descriptor["inputSchema"] = tool.input_schema;
        out.push_back(std::move(descriptor));
    }
    if (state->route->paging) out.push_back(pages::read_more_tool());
    return out;
}

nlohmann::json call_turn_tool(const SharedState& state, const nlohmann::json& params) {
    std::string name;
    nlohmann::json arguments = nlohmann::json::object();
    if (params.is_object()) {
        if (const auto found = params.find("name"); found != params.end() && found->is_string()) name = *found;
        if (const auto found = params.find("arguments"); found != params.end()) arguments = *found;
    }
    const std::string call_id = call_id_of(params);

    TurnToolCall call;
    call.state = state;
    {
        std::lock_guard lock(state->mutex);
        if (!state->route) return tool_result(error_object("no active turn"), true);
        const auto& tools = state->route->tools;
        const auto tool = std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t.name == name; });
        if (tool == tools.end()) return tool_result(error_object("unknown tool: " + name), true);
        call.tool = *tool;
        call.route = *state->route;
    }
    call.card_id = "local:" + call.route.message_id.value_or("local") + ":" + call_id;

    // Model output: a malformed argument is answered before anything runs.
    if (auto problem = argument_error(call.tool.name, call.tool.input_schema, arguments)) {
        std::string text = args_hint::with_parameters(error_object(*problem), true, call.tool.input_schema, arguments);
        return tool_result(std::move(text), true);
    }
    call.arguments = std::move(arguments);

    if (TurnToolRoad road = installed_road()) return road(call);
    return builtin_road(call);
}

namespace {

// Step 4 of a call: the tool (or `read_more`), paged when the turn pages.
nlohmann::json paged_call(const SharedState& state, const nlohmann::json& params, std::optional<std::size_t> paging,
                          bool is_read_more) {
    nlohmann::json out;
    if (!paging) {
        out = call_turn_tool(state, params);
    } else if (is_read_more) {
        static const nlohmann::json::json_pointer cursor_at("/arguments/cursor");
        std::string cursor;
        if (params.contains(cursor_at) && params[cursor_at].is_string()) cursor = params[cursor_at].get<std::string>();
        std::optional<std::string> remainder;
        {
            std::lock_guard lock(state->mutex);
            if (const auto found = state->pages.find(cursor); found != state->pages.end()) {
                remainder = std::move(found->second);
                state->pages.erase(found);
            }
        }
        if (!remainder) {
            out = tool_result(error_object(fmt::format("no unread result for cursor {}", utils::debug_quoted(cursor))),
                              true);
        } else {
            out = page_result(tool_result(std::move(*remainder), false), state, *paging);
        }
    } else {
        out = page_result(call_turn_tool(state, params), state, *paging);
    }

    return out;
}

}  // namespace

nlohmann::json call_tool(const SharedState& state, const nlohmann::json& params) {
    platform::AppHandle* app = nullptr;
    std::optional<std::string> message_id;
    {
        std::lock_guard lock(state->mutex);
        if (state->route && state->route->message_id) {
            app = state->route->app;
            message_id = state->route->message_id;
        }
    }
    // After the quit stopped the bridge the handle may be gone: no marks.
    if (bridge_shut_down()) message_id.reset();
    const CallHooks hooks = installed_hooks();
    // Released on every way out, a throwing road included, so follow-ups
    // are never held for the rest of the turn.
    struct ReleaseMarkOnExit {
        std::function<void()> release;
        ~ReleaseMarkOnExit() { run(); }
        void run() {
            auto f = std::exchange(release, {});
            if (f && !bridge_shut_down()) f();
        }
    } release_mark;
    if (message_id && hooks.tool_started) release_mark.release = hooks.tool_started(app, *message_id);

    bool is_read_more = false;
    if (params.is_object()) {
        const auto found = params.find("name");
        is_read_more =
            found != params.end() && found->is_string() && found->get_ref<const std::string&>() == "read_more";
    }
    std::optional<std::size_t> paging;
    {
        std::lock_guard lock(state->mutex);
        if (state->route) paging = state->route->paging;
    }

    nlohmann::json out;
    try {
        out = paged_call(state, params, paging, is_read_more);
    } catch (const std::exception& error) {
        out = tool_result(error_object(fmt::format("tool call failed: {}", error.what())), true);
    } catch (...) {
        out = tool_result(error_object("tool call failed"), true);
    }

    release_mark.run();
    if (message_id && hooks.request_input && !bridge_shut_down()) hooks.request_input(app, *message_id);

    std::optional<std::string> note;
    {
        std::lock_guard lock(state->mutex);
        note = state->tool_result_note;
    }
    if (!out.contains("content")) out["content"] = nullptr;
    if (out["content"].is_array() && note) {
        nlohmann::json item = nlohmann::json::object();
        item["type"] = "text";
        item["text"] = *note;
        out["content"].push_back(std::move(item));
    }
    return out;
}

EndpointAnswer handle_post(const SharedState& state, std::string_view body) {
    const auto prefix = utils::utf8_prefix(body);
    if (prefix.invalid || prefix.complete != body.size()) return {400, {}};
    nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (message.is_discarded()) return {400, {}};
    if (!message.is_object() || !message.contains("id")) return {202, {}};

    const nlohmann::json id = message["id"];
    std::string method;
    if (const auto found = message.find("method"); found != message.end() && found->is_string()) method = *found;
    const nlohmann::json params = message.contains("params") ? message["params"] : nlohmann::json();

    nlohmann::json response = nlohmann::json::object();
    response["jsonrpc"] = "2.0";
    response["id"] = id;
    if (method == "ping") {
        response["result"] = nlohmann::json::object();
    } else if (method == "initialize") {
        nlohmann::json result = nlohmann::json::object();
        result["protocolVersion"] = params.is_object() && params.contains("protocolVersion")
                                        ? params["protocolVersion"]
                                        : nlohmann::json("2025-06-18");
        result["capabilities"] = nlohmann::json::object({{"tools", nlohmann::json::object()}});
        result["serverInfo"] =
            nlohmann::json::object({{"name", "tavik"}, {"version", std::string(server::kAppVersion)}});
        response["result"] = std::move(result);
    } else if (method == "tools/list") {
        response["result"] = nlohmann::json::object({{"tools", list_tools(state)}});
    } else if (method == "tools/call") {
        response["result"] = call_tool(state, params);
    } else {
        response["error"] = nlohmann::json::object({{"code", -32601}, {"message", "method not found: " + method}});
    }
    return {200, compact_mcp_json(response)};
}

}  // namespace tavik::local_agent::mcp
