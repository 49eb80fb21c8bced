#pragma once
// Saving a connector reply's media into the calling window's project. The
// agent's media tools that would import results do not exist yet, so the
// reply is answered as it came and nothing is saved.

#include <memory>
#include <string_view>

#include "mcp_connector/client_reply.hpp"
#include "platform/app_handle.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::mcp_connectors {

inline mcp_connector::ToolReply land_reply(platform::AppHandle* /*app*/,
                                           const std::shared_ptr<state::ProjectSession>& /*session*/,
                                           std::string_view /*tool*/, mcp_connector::ToolReply reply) {
    return reply;
}

}  // namespace tavik::commands::mcp_connectors
