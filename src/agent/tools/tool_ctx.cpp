#include "agent/tools/tool_ctx.hpp"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace tavik::commands::agent_tools {

namespace {

struct Cancelled {
    std::mutex lock;
    std::set<std::string, std::less<>> ids;
};

Cancelled& cancelled() {
    static Cancelled* const set = new Cancelled();
    return *set;
}

}  // namespace

bool ToolCtx::is_cancelled() const {
    if (!tool_call_id) return false;
    auto& set = cancelled();
    std::lock_guard guard(set.lock);
    return set.ids.contains(*tool_call_id);
}

void ToolCtx::progress(platform::AppHandle& app, std::string_view stage, std::uint64_t done,
                       std::uint64_t total) const {
    if (!tool_call_id) return;
    app.emit_all(AGENT_TOOL_PROGRESS_EVENT,
                 {{"tool_call_id", *tool_call_id}, {"stage", stage}, {"done", done}, {"total", total}});
}

void ToolCtx::preview(platform::AppHandle& app, std::string_view stage, std::uint64_t total,
                      const nlohmann::json& result) const {
    if (!tool_call_id) return;
    app.emit_all(AGENT_TOOL_PROGRESS_EVENT, {{"tool_call_id", *tool_call_id},
                                             {"stage", stage},
                                             {"done", 0},
                                             {"total", total},
                                             {"result", result}});
}

void cancel_tool_call(std::string tool_call_id) {
    auto& set = cancelled();
    std::lock_guard guard(set.lock);
    set.ids.insert(std::move(tool_call_id));
}

void forget_tool_call(std::string_view tool_call_id) {
    auto& set = cancelled();
    std::lock_guard guard(set.lock);
    if (auto it = set.ids.find(tool_call_id); it != set.ids.end()) set.ids.erase(it);
}

}  // namespace tavik::commands::agent_tools
