#pragma once
// Where an agent tool call goes once the executor entry has it: the name is
// checked against the built-in tool list (connector tools pass too), the
// argument text is bounded, and the call goes by name to the runner that
// joined the routing table for it. A built-in tool whose runner is not part
// of this build answers an error result that names the subsystem it belongs
// to, so the model learns the tool exists but cannot run here.
//
// Runners join with `join_routing_table`, once each, normally from
// `join_builtin_runners` (dispatch_runners.cpp), which the first dispatch
// calls. Every outcome is a result text and an error flag; dispatching never
// fails otherwise.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "agent/tools/tool_ctx.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools {

// A tool's answer: its result text (JSON) and whether it is an error result.
struct ToolOutcome {
    std::string result;
    bool is_error = false;
    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

// One call as a runner receives it. `staged_apply` is true only when the call
// replays an operation of a change list the user accepted.
struct ToolCall {
    std::string name;
    std::string args;
    platform::AppHandle* app = nullptr;
    std::shared_ptr<state::app::AppState> state;
    ToolCtx ctx;
    bool staged_apply = false;
};

using ToolRunner = std::function<runtime::Task<ToolOutcome>(ToolCall call)>;

// How a family's runner reports: a result text with its own error flag
// (`text`), success text or an application error (`result`), success or a
// bare error message (`message`), or any JSON value that is never an error
// (`value`). The runners joined here already answer an outcome; the kind
// says what they convert from.
enum class RouteResult { text, result, message, value };

// One row of the routing table: the tool, the family that serves it (named
// when its runner is not part of this build), what the runner receives
// beyond the arguments, the application and the window's state, and its
// result kind. A runner that does not take `staged` always sees false, and
// one that takes no arguments is handed "{}" whatever the call held.
struct ToolRoute {
    std::string_view name;
    std::string_view family;
    bool staged = false;
    bool context = false;
    bool no_arguments = false;
    RouteResult result = RouteResult::text;
};

// Every built-in tool's row, in the registry's order.
std::span<const ToolRoute> routing_rows();

// The row of a built-in tool, or null.
const ToolRoute* route_of(std::string_view name);

// Where a connector-prefixed name that has no runner of its own goes:
// join the connector family's runner (or a test's) under this key.
inline constexpr std::string_view kConnectorToolRoute = "connector tool call";

// Argument text above every tool's own limit is refused before it is read.
inline constexpr std::size_t kMaxArgumentBytes = std::size_t{16} * 1024 * 1024;

// A name starting with a connector's prefix, or `connector_models_search`.
bool is_connector_tool(std::string_view name);

// The subsystem a built-in tool belongs to ("Agent project tools"), or empty
// for a name that is not built in.
std::string_view tool_subsystem(std::string_view name);

// Adds `runner` for `name`. Internal error when the name is neither built in
// nor a connector tool, or already has a runner.
Result<void> join_routing_table(std::string name, ToolRunner runner);

// Whether a runner has joined for `name`.
bool has_runner(std::string_view name);

// Joins the runners of this build (called once, by the first dispatch).
void join_builtin_runners();

// The dispatcher: "unknown tool: {}" for names outside the registry and the
// connector tools, "invalid args for {}: arguments exceed 16 MiB" for longer
// argument text, the rejection of a timecode argument the tool would not
// read (`video_time::unread_timecode`), the not-available error for names
// without a runner, otherwise the runner's outcome.
runtime::Task<ToolOutcome> dispatch_tool(ToolCall call);

// connector_models_search: the argument text read as any JSON value (null
// when it is not JSON), the search's answer as compact text, never an
// error.
runtime::Task<ToolOutcome> run_connector_models_search(ToolCall call);

// A runner's Result as an outcome: the text, or tool_error_json of the error.
ToolOutcome outcome_of(Result<std::string> result);

// A test's runner in place of the joined one (or none) while it lives.
class ScopedToolRunner {
public:
    ScopedToolRunner(std::string name, ToolRunner runner);
    ~ScopedToolRunner();
    ScopedToolRunner(const ScopedToolRunner&) = delete;
    ScopedToolRunner& operator=(const ScopedToolRunner&) = delete;

private:
    std::string name_;
    ToolRunner previous_;
};

}  // namespace tavik::commands::agent_tools
