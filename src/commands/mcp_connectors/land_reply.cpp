#include "agent/tools/tools_connector.hpp"
#include "commands/mcp_connectors/land_reply.hpp"

#include <utility>

#include "state/project_sessions.hpp"

namespace tavik::commands::mcp_connectors {

runtime::Task<mcp_connector::ToolReply> land_reply(platform::AppHandle* /*app*/,
                                                   std::shared_ptr<state::ProjectSession> session, std::string tool,
                                                   mcp_connector::ToolReply reply) {
    std::shared_ptr<state::app::AppState> state;
    if (session) state = session->shared_state();
    auto landing = agent_tools::tools_connector::land_reply(std::move(state), std::move(tool), std::move(reply.text));
    reply.text = co_await std::move(landing);
    co_return reply;
}

}  // namespace tavik::commands::mcp_connectors
