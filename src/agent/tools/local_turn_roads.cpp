#include "agent/tools/local_turn_roads.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "agent/tools/canvas_image_look.hpp"
#include "agent/tools/execute.hpp"
#include "agent/tools/video_time.hpp"
#include "agent/tools/video_time_call.hpp"
#include "local_agent/mcp_args_hint.hpp"
#include "local_agent/mcp_cards.hpp"
#include "local_agent/mcp_result.hpp"
#include "local_agent/pending_tool_calls.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"

namespace tavik::commands::agent_tools::local_turn {

namespace {

namespace mcp = local_agent::mcp;
using nlohmann::json;

std::string compact_road_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The call's arguments in the tool's own time form; the call is remembered
// under its card id so that its result's times are written back for the
// agent. A run-time thread cannot wait on the run time: it keeps them.
json arguments_in_tool_form(const mcp::TurnToolCall& call) {
    if (!call.route.app_state || on_runtime_thread()) return call.arguments;
    std::string converted = runtime::block_on(video_time::tool_call_from_timecodes(
        call.route.app_state, call.card_id, call.tool.name, call.arguments.dump()));
    json value = json::parse(converted, nullptr, false);
    return value.is_discarded() ? call.arguments : value;
}

bool lists_client_look_at_media(const mcp::TurnRoute& route) {
    return std::any_of(route.tools.begin(), route.tools.end(), [](const local_agent::LocalRuntimeTool& tool) {
        return tool.name == "look_at_media" && tool.executor == "client";
    });
}

using Look = std::optional<std::expected<json, std::string>>;

json direct_road(const mcp::TurnToolCall& call, json arguments, const Look& look) {
    const mcp::TurnRoute& route = call.route;
    const std::string& name = call.tool.name;
    {
        // The copied route's application handle is only good while the turn lives.
        std::lock_guard lock(call.state->mutex);
        if (!call.state->route) {
            video_time::take_call(call.card_id);
            return mcp::tool_result(mcp::error_object("tool turn ended"), true);
        }
        server::agent::emit_chunk_for(
            route.app, route.message_id,
            compact_road_json(json::object({{"id", call.card_id}, {"name", name}, {"type", "tool_use_start"}})));
    }

    ToolOutcome outcome;
    if (look && !*look) {
        outcome = {mcp::error_object(look->error()), true};
    } else if (route.app == nullptr) {
        outcome = {mcp::error_object("the application is not available for " + name), true};
    } else {
        const std::string run_name = look ? std::string("look_at_media") : name;
        const json& run_arguments = look ? **look : arguments;
        outcome = execute_tool_blocking(run_name, run_arguments.dump(), *route.app, route.app_state, false);
    }
    std::string text = video_time::tool_result_with_timecodes(call.card_id, std::move(outcome.result));

    json complete = json::object({{"arguments", arguments},
                                  {"id", call.card_id},
                                  {"is_error", outcome.is_error},
                                  {"name", name},
                                  {"result", mcp::json_or_string(text)},
                                  {"type", "tool_use_complete"}});
    json record = mcp::call_record(call.card_id, name, arguments, text, outcome.is_error);
    {
        std::lock_guard lock(call.state->mutex);
        if (!call.state->route) return mcp::tool_result(mcp::error_object("tool turn ended"), true);
        call.state->recorded_calls.push_back(std::move(record));
        server::agent::emit_chunk_for(route.app, route.message_id, compact_road_json(complete));
    }
    text = mcp::args_hint::with_parameters(std::move(text), outcome.is_error, call.tool.input_schema, call.arguments);
    return mcp::result::tool_result(std::move(text), outcome.is_error, route.post_frames.get());
}

void forget_card_call_times(std::string_view card_id) { video_time::take_call(card_id); }

std::vector<std::string> pending_cards_of_turn(std::string_view message_id) {
    return mcp::pending_card_ids(message_id);
}

}  // namespace

json run_turn_tool(const mcp::TurnToolCall& call) {
    const mcp::TurnRoute& route = call.route;
    const std::string& name = call.tool.name;
    const bool server_tool = call.tool.executor == "server";
    json arguments = server_tool ? call.arguments : arguments_in_tool_form(call);

    Look look;
    if (name == "look_at_image" && lists_client_look_at_media(route)) {
        look = local_canvas_image_look_args(route.app, route.app_state, arguments);
    }

    if (server_tool && !look) return mcp::default_server_road(call);
    if (name == "web_fetch" || name == "web_search" || look) return direct_road(call, std::move(arguments), look);
    if (auto refused = mcp::guide::refusal(route.server_tool.get(), name, arguments)) {
        video_time::take_call(call.card_id);  // no result will come back to convert
        return mcp::tool_result(std::move(*refused), true);
    }
    return mcp::card_road(call, std::move(arguments));
}

void install_local_turn_roads() {
    mcp::set_turn_tool_road(&run_turn_tool);
    local_agent::set_pending_receiver(&mcp::deliver_card_result);
    server::agent::turn::set_pending_for_turn(&pending_cards_of_turn);
    mcp::set_card_call_forget(&forget_card_call_times);
}

}  // namespace tavik::commands::agent_tools::local_turn
