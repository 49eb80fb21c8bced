#pragma once
// Saving a connector reply's media into the calling window's project: the
// agent's landing (tools_connector) applied to the reply's text, so the page
// and the agent see the same note of saved files. The reply's other parts
// are kept as they came.

#include <memory>
#include <string>

#include "mcp_connector/client_reply.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::mcp_connectors {

runtime::Task<mcp_connector::ToolReply> land_reply(platform::AppHandle* app,
                                                   std::shared_ptr<state::ProjectSession> session, std::string tool,
                                                   mcp_connector::ToolReply reply);

}  // namespace tavik::commands::mcp_connectors
