#pragma once
// The hosted agent's client tool calls: the page hands over a call the chat
// stream delivered, the back end runs it under its tool call id (so it can
// report progress and see cancellation), keeps a generated still in the
// chat's media, and submits the result under that id.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::agent_tools {

// The page's answer: the result text carried as a string, not an object.
struct ClientToolExecutionResult {
    std::string result;
    bool is_error = false;
    friend bool operator==(const ClientToolExecutionResult&, const ClientToolExecutionResult&) = default;
};

// Runs the call, clears its cancel request, keeps a generate_image still in
// the chat (a failed upload only logs), then submits the result. Internal
// "submit_tool_result: {}" when the submission fails; the tool's effects
// stay.
runtime::Task<Result<ClientToolExecutionResult>> execute_client_tool_inner(
    platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
    std::shared_ptr<server::TavikServerClient> client, std::string session_id, std::string tool_call_id,
    std::string name, nlohmann::json arguments);

// The trimmed string member `key` of a JSON object text; nothing when the
// text does not parse, is no object, lacks the member, it is no string or
// it is blank.
std::optional<std::string> json_string_field(std::string_view text, std::string_view key);

// The result object with the upload reply's string `media_id` set (members
// in key order, compact); any other result text, or a reply without one,
// unchanged.
std::string merge_chat_media_id(std::string result, const nlohmann::json& reply);

}  // namespace tavik::commands::agent_tools

namespace tavik::json {

template <>
struct Codec<commands::agent_tools::ClientToolExecutionResult>
    : Record<commands::agent_tools::ClientToolExecutionResult, "ClientToolExecutionResult"> {
    using T = commands::agent_tools::ClientToolExecutionResult;
    static constexpr auto fields = std::tuple{field<"result">(&T::result), field<"isError">(&T::is_error)};
};

}  // namespace tavik::json

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::ClientToolExecutionResult);
