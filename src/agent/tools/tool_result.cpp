#include "agent/tools/tool_result.hpp"

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::tool_result {

// Building the object as a value tree escapes every string as JSON requires;
// the text is then written compactly with its keys in order.
std::string error_json(std::string_view message) {
    nlohmann::json object = nlohmann::json::object();
    object["error"] = std::string(message);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string tool_error_json(const TavikError& error) {
    if (error.as<error_kind::AgentToolRejected>() == nullptr) return error_json(error.to_string());
    nlohmann::json object = nlohmann::json::object();
    object["code"] = "AgentToolRejected";
    object["error"] = error.to_string();
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::commands::agent_tools::tool_result
