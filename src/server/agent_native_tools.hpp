#pragma once
// The hosted agent's web tools, run by the desktop itself: a `tool_call`
// event for "web_search" or "web_fetch" in a turn with a chat session is
// run through the agent tool executor, its result posted to the server, and
// the page told with a "tool_use_complete" event once the server took it.
// The page never sees such a tool call. A cancel request at any point stops
// the work without reporting anything for that call.
//
// The stream is outside input: the call is read through the JSON layer (its
// depth limit), and a web tool the turn did not offer is not run; the
// server is answered with an error result for it instead.

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"

namespace tavik::server::agent {

struct NativeToolCall {
    std::string id;
    std::string name;  // "web_search" or "web_fetch"
    nlohmann::json arguments;
};

bool is_native_tool_name(std::string_view name);

// None unless the event is a `tool_call` object with a text `id` and `name`
// (one of the two web tools, exact case) and an `arguments` member.
std::optional<NativeToolCall> read_native_tool_call(std::string_view event);

// The page's completion event: compact, keys in byte order; `result` is the
// tool's text parsed as JSON, or that text as a string.
std::string tool_use_complete_event(const NativeToolCall& call, const std::string& result, bool is_error);

struct NativeToolRun {
    std::string result;
    bool is_error = false;
};

// What the handler runs with; the command layer fills in the executor and
// the submission.
struct NativeToolContext {
    std::optional<std::string> session_id;
    // The tool names the turn offered the hosted agent.
    std::vector<std::string> offered;
    std::function<runtime::Task<NativeToolRun>(std::string name, std::string arguments)> run;
    std::function<runtime::Task<std::expected<void, ServerError>>(std::string session_id, std::string tool_call_id,
                                                                  std::string result, bool is_error)>
        submit;
    // The page, as a chat chunk of the current turn.
    std::function<void(std::string payload)> chunk;
};

// True: the event was a native call (handled, or dropped as a repeat of an
// id already handled in this stream); false: it goes to the page. A failed
// submission fails the handler.
runtime::Task<std::expected<bool, ServerError>> handle_native_tool_call(const NativeToolContext& context,
                                                                        std::string event,
                                                                        std::set<std::string>& handled);

}  // namespace tavik::server::agent
