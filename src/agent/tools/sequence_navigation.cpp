#include "agent/tools/sequence_navigation.hpp"

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "commands/sequence/sequence_commands.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::sequence_navigation::OpenArgs);

namespace tavik::commands::agent_tools::sequence_navigation {

namespace {

ToolOutcome open_args_refused() {
    nlohmann::json out = nlohmann::json::object();
    out["error"] = std::string(kOpenArgsHint);
    return {out.dump(), true};
}

}  // namespace

runtime::Task<ToolOutcome> execute(ToolCall call) {
    auto args = json::from_text<OpenArgs>(call.args);
    if (!args) co_return open_args_refused();
    if (!call.state) co_return ToolOutcome{tool_result::error_json("open_sequence needs an open project window"), true};
    auto activating = sequence::activate_sequence(*call.state, args->sequence_id);
    Result<types::Sequence> opened = co_await std::move(activating);
    if (!opened) co_return ToolOutcome{tool_result::tool_error_json(opened.error()), true};
    if (call.app != nullptr) tools::emit_sequence_updated(*call.app, *opened);
    // Written by hand: the receipt keeps this key order.
    co_return ToolOutcome{R"({"opened":true,"sequence_id":")" + opened->id.to_string() + R"("})", false};
}

}  // namespace tavik::commands::agent_tools::sequence_navigation
