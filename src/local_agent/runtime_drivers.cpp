#include "local_agent/claude.hpp"
#include "local_agent/mcp.hpp"
#include "local_agent/runtime.hpp"

namespace tavik::local_agent {

namespace {

class LoopbackTurnEndpoint final : public OpenTurnEndpoint {
public:
    explicit LoopbackTurnEndpoint(mcp::TurnBridge bridge) : bridge_(std::move(bridge)) {}
    std::string url() const override { return bridge_.url(); }
    std::vector<nlohmann::json> recorded_calls() const override { return bridge_.recorded_calls(); }
    std::vector<nlohmann::json> end_turn() override { return bridge_.end_turn(); }

private:
    mcp::TurnBridge bridge_;
};

std::expected<std::unique_ptr<OpenTurnEndpoint>, std::string> open_loopback_turn(TurnOpening opening) {
    auto bridge = mcp::McpBridge::instance();
    if (!bridge) return std::unexpected(std::move(bridge.error()));
    mcp::TurnOptions options;
    options.app = opening.app;
    options.tools = std::move(opening.tools);
    if (opening.paging > 0) options.paging = opening.paging;
    options.tool_result_note = std::move(opening.tool_result_note);
    options.server_tool = std::move(opening.handlers.tool);
    options.post_frames = std::move(opening.handlers.frames);
    options.app_state = std::move(opening.state);
    options.leave_cards_open = static_cast<std::uint8_t>(opening.leave_cards_open);
    options.message_id = std::move(opening.message_id);
    mcp::TurnBridge turn = (*bridge)->begin_turn(std::move(options));
    return std::make_unique<LoopbackTurnEndpoint>(std::move(turn));
}

runtime::Task<std::expected<TurnOutcome, std::string>> run_claude_code(platform::AppHandle* app, ClaudeRunInput run) {
    auto running = claude::run_turn(app, std::move(run));
    co_return co_await std::move(running);
}

}  // namespace

ClaudeDrivers claude_drivers() { return ClaudeDrivers{&open_loopback_turn, &run_claude_code}; }

}  // namespace tavik::local_agent
