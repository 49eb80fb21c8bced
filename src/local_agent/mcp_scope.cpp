// Nested tool calls made from inside a card's tool (Python's tool calls),
// with the tools of the turn that the originating call belongs to.

#include <algorithm>

#include "local_agent/mcp.hpp"
#include "local_agent/mcp_registry.hpp"
#include "local_agent/mcp_result.hpp"

namespace tavik::local_agent::mcp {

namespace {

constexpr std::string_view kNoLongerActive = "originating Python tool call is no longer active";

}  // namespace

bool server_tool_failed(std::string_view text, bool handler_failed) {
    if (handler_failed) return true;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_object() && parsed.contains("error");
}

std::optional<std::expected<TurnToolScope, std::string>> nested_tools_for_call(
    const std::optional<std::string>& call_id) {
    if (!call_id || call_id->size() <= 5 || !call_id->starts_with("local:")) return std::nullopt;
    McpBridge* bridge = McpBridge::bound();
    if (!bridge) return std::unexpected(std::string(kNoLongerActive));
    for (const auto& token_state : bridge->all_turns()) {
        std::lock_guard lock(token_state->mutex);
        if (!token_state->route || !token_state->card_senders.contains(*call_id)) continue;
        TurnToolScope scope;
        scope.tools = token_state->route->tools;
        scope.server_tool = token_state->route->server_tool;
        std::weak_ptr<BridgeState> weak = token_state;
        scope.is_active = [weak, id = *call_id] {
            const SharedState state = weak.lock();
            if (!state) return false;
            std::lock_guard active_lock(state->mutex);
            return state->route.has_value() && state->card_senders.contains(id);
        };
        return scope;
    }
    return std::unexpected(std::string(kNoLongerActive));
}

std::optional<ServerReply> TurnToolScope::server_reply(std::string_view name, const nlohmann::json& arguments) const {
    if (!is_active || !is_active()) return ServerReply{error_object(kNoLongerActive), true};
    const auto tool = std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t.name == name; });
    if (tool == tools.end()) return ServerReply{error_object("unknown tool: " + std::string(name)), true};
    if (tool->executor == "client") return std::nullopt;
    if (tool->executor != "server") return ServerReply{error_object("invalid advertised tool executor"), true};
    if (!server_tool || !*server_tool) return ServerReply{error_object("server tools are unavailable"), true};
    const ToolOutcome outcome = (*server_tool)(name, arguments);
    return ServerReply{outcome.text, server_tool_failed(outcome.text, outcome.is_error)};
}

}  // namespace tavik::local_agent::mcp
