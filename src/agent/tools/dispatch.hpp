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
// argument text, the not-available error for built-in names without a
// runner, otherwise the runner's outcome.
runtime::Task<ToolOutcome> dispatch_tool(ToolCall call);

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
