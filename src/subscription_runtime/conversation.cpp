#include "subscription_runtime/conversation.hpp"

#include "subscription_runtime/strict_json.hpp"

namespace tavik::subscription_runtime {

namespace {

using Json = nlohmann::json;

}  // namespace

std::string_view conversation_error_message(ConversationError error) {
    switch (error) {
    case ConversationError::ToolContract: return "The subscription tool contract could not be verified.";
    case ConversationError::InvalidCall: return "The provider returned an invalid or repeated tool call.";
    case ConversationError::OutOfOrder: return "A subscription tool result arrived outside its expected order.";
    }
    return "The subscription tool contract could not be verified.";
}

std::expected<Conversation, ConversationError> Conversation::create(std::vector<Json> input,
                                                                     std::string namespace_name,
                                                                     std::vector<Json> tools) {
    const auto refuse = std::unexpected(ConversationError::ToolContract);
    if (input.empty() || namespace_name.empty()) return refuse;
    Conversation c;
    for (const Json& tool : tools) {
        const std::string* name = tool.is_object() ? string_member(tool, "name") : nullptr;
        const std::string* type = tool.is_object() ? string_member(tool, "type") : nullptr;
        auto parameters = tool.is_object() ? tool.find("parameters") : tool.end();
        if (name == nullptr || name->empty() || type == nullptr || *type != "function" ||
            parameters == tool.end() || !parameters->is_object() || !c.tool_names_.insert(*name).second) {
            return refuse;
        }
    }
    c.input_ = std::move(input);
    c.namespace_ = std::move(namespace_name);
    c.tools_ = std::move(tools);
    return c;
}

std::vector<Json> Conversation::tools() const {
    if (tools_.empty()) return {};
    return {Json{{"description", "Tavik tools approved for this turn."},
                 {"name", namespace_},
                 {"tools", tools_},
                 {"type", "namespace"}}};
}

std::expected<std::vector<FunctionCall>, ConversationError> Conversation::accept(CompletedResponse response) {
    if (!pending_.empty()) return std::unexpected(ConversationError::OutOfOrder);
    const auto invalid = std::unexpected(ConversationError::InvalidCall);
    std::vector<FunctionCall> calls;
    std::set<std::string> in_response;
    for (const Json& item : response.output) {
        const std::string* type = item.is_object() ? string_member(item, "type") : nullptr;
        if (type == nullptr) return invalid;
        if (*type == "reasoning" || *type == "message") continue;
        if (*type != "function_call") return invalid;
        const std::string* call_id = string_member(item, "call_id");
        const std::string* name = string_member(item, "name");
        const std::string* space = string_member(item, "namespace");
        const std::string* arguments = string_member(item, "arguments");
        if (call_id == nullptr || call_id->empty() || name == nullptr || space == nullptr || *space != namespace_ ||
            tools_.empty() || !tool_names_.contains(*name) || arguments == nullptr) {
            return invalid;
        }
        if (auto async = item.find("async"); async != item.end() && *async == true) return invalid;
        if (auto caller = item.find("caller"); caller != item.end() && caller->is_object()) {
            const std::string* caller_type = string_member(*caller, "type");
            if (caller_type != nullptr && *caller_type != "direct") return invalid;
        }
        if (const std::string* status = string_member(item, "status"); status != nullptr && *status != "completed") {
            return invalid;
        }
        Json parsed = Json::parse(*arguments, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) return invalid;
        if (seen_calls_.contains(*call_id) || !in_response.insert(*call_id).second) return invalid;
        calls.push_back(FunctionCall{*call_id, *name, std::move(parsed)});
    }
    for (Json& item : response.output) input_.push_back(std::move(item));
    for (const FunctionCall& call : calls) {
        seen_calls_.insert(call.call_id);
        pending_.push_back(call.call_id);
    }
    return calls;
}

void Conversation::append_output(std::string call_id, Json output) {
    input_.push_back(Json{{"call_id", std::move(call_id)}, {"output", std::move(output)}, {"type", "function_call_output"}});
}

std::expected<void, ConversationError> Conversation::finish_call(std::string_view call_id, Json output) {
    if (pending_.empty() || pending_.front() != call_id || !(output.is_string() || output.is_array())) {
        return std::unexpected(ConversationError::OutOfOrder);
    }
    std::string id = std::move(pending_.front());
    pending_.pop_front();
    append_output(std::move(id), std::move(output));
    return {};
}

std::expected<void, ConversationError> Conversation::append_user(Json content) {
    if (!pending_.empty()) return std::unexpected(ConversationError::OutOfOrder);
    input_.push_back(Json{{"content", std::move(content)}, {"role", "user"}});
    return {};
}

void Conversation::cancel_pending(std::string_view message) {
    while (!pending_.empty()) {
        std::string id = std::move(pending_.front());
        pending_.pop_front();
        append_output(std::move(id), Json(std::string(message)));
    }
}

}  // namespace tavik::subscription_runtime
