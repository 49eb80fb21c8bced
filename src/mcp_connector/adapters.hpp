#pragma once
// The generation card's one tool vocabulary ("models_explore",
// "generate_image", "generate_video", "job_status" and Kling's
// "media_import_url") spoken to providers that name their tools otherwise:
// a call is translated into one or two of the provider's own tool calls on
// the request's account, and their replies are read back into the card's
// reply shapes. Magnific, Runway and Kling are adapted; every other
// connector's tools pass through unchanged.
//
// The frame keeps nothing between calls and never polls: a status call asks
// once and tells the caller to ask again in five seconds.

#include <expected>
#include <string>
#include <string_view>

#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/client_reply.hpp"
#include "mcp_connector/connector_id.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::mcp_connector::adapters {

// Whether `tool` (the provider-side name, without the connector's prefix)
// is translated for `connector`.
bool handles(ConnectorId connector, std::string_view tool);

// An adapted call, on the account `scope` pins (else the connector's
// selected one). A refusal the card shows is a reply; a failure is the
// call's own sentence.
runtime::Task<std::expected<ToolReply, std::string>> call(const AccountScope& scope, ConnectorId connector,
                                                          std::string tool, nlohmann::json arguments);

// The value as compact text with sorted keys, and as the structured result.
ToolReply ok(const nlohmann::json& value);
// An answered refusal: the message, and {"error": message}.
ToolReply refused(std::string message);

}  // namespace tavik::mcp_connector::adapters
