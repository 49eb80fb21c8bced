#pragma once
// The context of one agent tool call: its id, whether the user cancelled
// it, and the progress events the page shows while it runs. A context
// without an id (a tool run outside a chat turn) reports nothing and is
// never cancelled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::local_agent {
enum class LocalProvider : std::uint8_t;
}

namespace tavik::commands::agent_tools {

inline constexpr std::string_view AGENT_TOOL_PROGRESS_EVENT = "agent-tool-progress";

struct ToolCtx {
    std::optional<std::string> tool_call_id;
    // The chat session a hosted client call belongs to, and the local agent
    // registered for that session when one runs its turn. They travel with
    // the call, so calls of different sessions running together never see
    // each other's values.
    std::optional<std::string> session_id{};
    std::optional<local_agent::LocalProvider> provider{};

    // True when the call's id is in the process-wide set of cancelled calls.
    bool is_cancelled() const;
    // `agent-tool-progress` {tool_call_id, stage, done, total}; a failed emit
    // is ignored.
    void progress(platform::AppHandle& app, std::string_view stage, std::uint64_t done, std::uint64_t total) const;
    // `agent-tool-progress` {tool_call_id, stage, done: 0, total, result}.
    void preview(platform::AppHandle& app, std::string_view stage, std::uint64_t total,
                 const nlohmann::json& result) const;
};

// The set of cancelled calls: a call is added when the user stops it and
// taken out when its turn ends.
void cancel_tool_call(std::string tool_call_id);
void forget_tool_call(std::string_view tool_call_id);

// The page's cancel request (`agent_cancel_tool`): the id joins the set; a
// second request for it changes nothing.
inline void request_cancel(std::string tool_call_id) { cancel_tool_call(std::move(tool_call_id)); }
// The end of a hosted client tool call, cancelled or not: the id leaves the
// set.
inline void clear_cancel(std::string_view tool_call_id) { forget_tool_call(tool_call_id); }

}  // namespace tavik::commands::agent_tools
